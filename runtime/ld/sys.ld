/* Device driver (.SYS, .DOS): one segment of at most 64 KB, the device
   header at offset 0.

   Layout:  .devhdr (the device header)
            .text (the start-up's 8086 part first)
            .data, .bss, .stack (__stack_size bytes, given with --defsym),
            .heap (a driver's resident heap, if it has one):
            the resident part, up to
            __break: the break address INIT returns by default
            .rtinit.text, .rtinit.data: the initialisation part, given
            back to DOS after INIT
   With an initialisation part the file also holds .bss and .stack (as
   zeros), since they lie before it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(__dev_strategy)

SECTIONS
{
  . = 0;
  .devhdr : { KEEP(*(.devhdr)) }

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

  .stack (NOLOAD) : {
    . = ALIGN(4);
    __stack_bottom = .;
    . += __stack_size;
    . = ALIGN(4);
    __stack_top = .;
  }

  /* A driver's resident heap (input sections .heap): after everything
     else that stays, so that a break address at the heap's top keeps all
     of the resident part and only the heap's used bytes. */
  .heap (NOLOAD) : {
    . = ALIGN(16);
    __heap_start = .;
    KEEP(*(.heap .heap.*))
    __heap_end = .;
  }
  __break = .;

  .rtinit.text : { *(.rtinit.text .rtinit.text.*) } =0x90
  .rtinit.data : { *(.rtinit.rodata .rtinit.rodata.*) *(.rtinit.data .rtinit.data.*) }

  __bss_size = __bss_end - __bss_start;
  __stack_top_sp = __stack_top & 0xffff;
  __stack_slice = __stack_top - __stack_bottom;   /* the frame's one stack level */

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
