/* The resident kernel image at offset 0: the front (kernel.S, with its
   fixed-offset configuration fields) first, then the compiled services,
   their constants and data, and the private stacks and work areas, which
   the image carries as zeros so that the loader's copy is the whole
   resident kernel. Behind them lies what the loader may drop: the code,
   tables and work areas of the message translation (up to
   kernel_no_old_dos_end; only its own code reaches them, and the kernel
   calls it only while translation is on), then the command-interpreter
   patterns of DOS before 5. No relocations are
   left: every address is an offset in the kernel's own segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  . = 0;
  .image : {
    KEEP(*(.front))
    *(EXCLUDE_FILE(*_translate.o) .text EXCLUDE_FILE(*_translate.o) .text.*)
    KEEP(*(.rodata.ime_name))  /* the built-in method's name: the loader registers it */
    *(EXCLUDE_FILE(*_translate.o) .rodata EXCLUDE_FILE(*_translate.o) .rodata.*)
    *(EXCLUDE_FILE(*_translate.o) .data EXCLUDE_FILE(*_translate.o) .data.*)
    . = ALIGN(16);
    *(EXCLUDE_FILE(*_translate.o) .bss EXCLUDE_FILE(*_translate.o) .bss.*)
    /* A stored word behind the work areas, so that the image file holds
       them as zeros instead of ending before them. */
    LONG(0)
    . = ALIGN(16);
    kernel_keep_end = .;
    *_translate.o(.text .text.* .rodata .rodata.* .data .data.* .bss .bss.*)
    . = ALIGN(16);
    kernel_no_old_dos_end = .;
    KEEP(*(.olddos))
    LONG(0)
    . = ALIGN(16);
    kernel_end = .;
  }
  ASSERT(SIZEOF(.image) <= 0xF000, "the kernel image outgrows its segment")
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.init_array*) *(.fini_array*) }
}
