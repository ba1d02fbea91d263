/* Small model (.EXE): one code segment and one data segment (DS = SS), each
   at most 64 KB. The MZ header is made here from link-time sizes and has
   no relocations: initial CS is the load segment (paragraph 0 of the load
   module), initial SS the data segment (__data_para); the start-up derives
   DS from CS the same way.

   File:    MZ header (32 bytes)
            code segment  (.text at offset 0)
            data segment  (.data at offset 0, at a paragraph boundary)
   Memory:  .bss and .stack (__stack_size bytes, given with --defsym) follow
            .data in the data segment; the header's minimum allocation
            covers them. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  .mzhdr 0 : AT(0) {
    SHORT(0x5a4d)                       /* "MZ" */
    SHORT(__file_size & 511)            /* bytes in the last page */
    SHORT((__file_size + 511) >> 9)     /* pages */
    SHORT(0)                            /* relocations */
    SHORT(2)                            /* header paragraphs */
    SHORT(__min_alloc)                  /* paragraphs needed beyond the load module */
    SHORT(0xffff)                       /* the start-up gives the rest back */
    SHORT(__data_para)                  /* SS */
    SHORT(__stack_top_sp)               /* SP */
    SHORT(0)                            /* checksum */
    SHORT(_start)                       /* IP */
    SHORT(0)                            /* CS */
    SHORT(0x1c)                         /* relocation table offset */
    SHORT(0)                            /* overlay */
    . = 0x20;
  }

  .text 0 : AT(0x20) {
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
    *(.rtinit.text .rtinit.text.*)
  } =0x90

  .data 0 : AT(ALIGN(LOADADDR(.text) + SIZEOF(.text), 16)) {
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.rtinit.rodata .rtinit.rodata.*)
    *(.rtinit.data .rtinit.data.*)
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

  __file_size = LOADADDR(.data) + SIZEOF(.data);
  __data_para = (LOADADDR(.data) - 0x20) >> 4;   /* from the load segment */
  __data_paras = (__stack_top + 15) >> 4;        /* data segment in memory */
  __load_paras = (__file_size - 0x20 + 15) >> 4;
  __min_alloc = __data_para + __data_paras - __load_paras;
  __bss_size = __bss_end - __bss_start;
  __stack_top_sp = __stack_top & 0xffff;         /* 10000h becomes SP = 0 */

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
