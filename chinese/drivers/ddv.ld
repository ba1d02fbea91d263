/* A display driver written in C++ at offset 0: the fixed front
   (ddvfront.S) first, then code, constants, data and the work areas, which
   the image carries as zeros (the driver runs on a stack among them, so it
   cannot clear them itself). The cell shadow follows the image on a
   paragraph; the load size is the image. No relocations are left. */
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
    LONG(0)
    . = ALIGN(16);
    ddv_load_size = .;
    ddv_load_paras = . / 16;
    ddv_code_end = .;
  }
  ASSERT(SIZEOF(.image) <= 0xC000, "the display driver outgrows its segment")
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.init_array*) *(.fini_array*) }
}
