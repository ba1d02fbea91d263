/* A flat real-mode image at offset 0: code and data in source order, no
   relocations left (every address is an offset within the image). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  . = 0;
  .image : { KEEP(*(.text .text.*)) KEEP(*(.rodata .rodata.* .data .data.*)) }
  .bss (NOLOAD) : { *(.bss .bss.*) }
  ASSERT(SIZEOF(.bss) == 0, "the image clears its own work area: no .bss")
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
