/* The resident kernel image at offset 0: the front (kernel.S, with its
   fixed-offset configuration fields) first, then the compiled services,
   their constants and data, and the private stacks and work areas, which
   the image carries as zeros so that the loader's copy is the whole
   resident kernel. No relocations are left: every address is an offset in
   the kernel's own segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  . = 0;
  .image : {
    KEEP(*(.front))
    *(.text .text.*)
    *(.rodata .rodata.* .data .data.*)
    . = ALIGN(16);
    *(.bss .bss.*)
    /* A stored word behind the work areas, so that the image file holds
       them as zeros instead of ending before them. */
    LONG(0)
    . = ALIGN(16);
    /* Nothing of the image can be dropped yet: the three sizes the loader
       may keep are all the whole image. */
    kernel_keep_end = .;
    kernel_no_old_dos_end = .;
    kernel_end = .;
  }
  ASSERT(SIZEOF(.image) <= 0xF000, "the kernel image outgrows its segment")
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.init_array*) *(.fini_array*) }
}
