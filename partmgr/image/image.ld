/* The kernel code image: its code linked at offset 0 of its own code
   segment, its data at the fixed offsets of the data segment (kv/image.h).
   The two live in different segments, so their load addresses are kept
   apart (the code's from 0, the data's from 10000h). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(__image_code_start)

SECTIONS
{
  .text 0 : AT(0) {
    __image_code_start = .;
    KEEP(*(.kvmain))
    KEEP(*(.text .text.*))
    KEEP(*(.kvend))
    __image_code_end = .;
  } =0x90

  .kdata 0x271 : AT(0x10271) {
    KEEP(*(.kdata.head))
    . = 0x669;
    __image_rodata_start = .;
    KEEP(*(.rodata .rodata.*))
    __image_rodata_end = .;
    . = 0xD12;
    KEEP(*(.kdata.tail))
  }
  ASSERT(__image_rodata_end <= 0x271 + 0xD12, "the image's texts and tables pass KernelData offset 0D11h")
  ASSERT(BootMode == 0xF83, "the boot-mode flag is not at DS:0F83h")
  ASSERT(GlyphCache == 0x271 + 0xD14, "the glyph cache is not at KernelData + 0D14h")
  ASSERT(KernelGlyphs == 0x271 + 0xD18, "KernelGlyphs is not at KernelData + 0D18h")
  ASSERT(KernelGlyphCount == 0x271 + 0x1747, "the KernelGlyphs count is not at KernelData + 1747h")
  ASSERT(. == 0x271 + 0x1749, "KernelData is not 5,961 bytes")

  /* Initialised writable data has no place in the image: its state is set
     by code. mkimage refuses a non-empty .kbad. */
  .kbad : AT(0x20000) { *(.data .data.*) }

  .kstate 0x19BA (NOLOAD) : AT(0x119BA) {
    __image_state_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(2);
    __image_state_end = .;
  }
  .kmain __image_state_end (NOLOAD) : {
    KEEP(*(.kmain))
  }

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
