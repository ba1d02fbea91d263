/* Tiny model (.COM): one segment of at most 64 KB, CS = DS = ES = SS = PSP,
   the image at offset 100h.

   Layout:  .text (the start-up first, its 8086 part at 100h; then
            .text.i8086*, then the rest)
            .data  (read-only data, data, constructor list)
            .bss
            __break: the resident part ends here (a program that stays
            resident keeps PSP..__break)
            .rtinit.text, .rtinit.data: initialisation part
            .stack (__stack_size bytes, given with --defsym)
   The file holds everything up to the last initialised byte: .bss costs
   file space only when an initialisation part follows it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    __rtstart_begin = .;
    __i8086_begin_start = .;
    KEEP(*(.start.i8086))
    __i8086_end_start = .;
    KEEP(*(.start))
    __rtstart_end = .;
    __i8086_begin = .;
    *(.text.i8086 .text.i8086.*)
    __i8086_end = .;
    *(.text .text.*)
  } =0x90

  .data : {
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }

  .bss (NOLOAD) : {
    . = ALIGN(2);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(2);
    __bss_end = .;
  }
  __break = .;

  .rtinit.text : { *(.rtinit.text .rtinit.text.*) } =0x90
  .rtinit.data : { *(.rtinit.rodata .rtinit.rodata.*) *(.rtinit.data .rtinit.data.*) }

  .stack (NOLOAD) : {
    . = ALIGN(4);
    __stack_bottom = .;
    . += __stack_size;
    . = ALIGN(4);
    __stack_top = .;
  }

  __bss_size = __bss_end - __bss_start;
  __stack_top_sp = __stack_top & 0xffff;     /* 10000h becomes SP = 0 */
  __mem_paras = (__stack_top + 15) >> 4;     /* from the PSP */

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
