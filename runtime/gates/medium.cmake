# The medium model's link, and the sys model's with load-time segments,
# included by runtime/ld/link.cmake (see mkgates.cpp for how the gates work):
#   1. one partial link per code segment (MAIN: start-up code and SOURCES);
#   2. mkgates reads them and the runtime archive and writes the gates and the
#      symbol edits;
#   3. objcopy applies the edits; each segment other than MAIN gets its own
#      copy of the implicit helpers it calls;
#   4. the gates are assembled, the linker script is made from its template,
#      and everything is linked.
# In the sys model (MODEL sys) MAIN is the resident segment: its code goes
# into .text of runtime/ld/sys_segments.ld.in, the device header before it,
# so the gate tables sit at offset SYS_SLOT_BASE (the header's 18 bytes) in
# every segment; the other segments' data joins the load-time data.
function(medium_link)
  file(REMOVE_RECURSE ${WORKDIR})
  file(MAKE_DIRECTORY ${WORKDIR})
  set(segs MAIN ${SEGMENTS})
  set(SEG_MAIN_OBJS ${OBJS})
  set(segargs)
  foreach(s ${segs})
    if(NOT s MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "segment name ${s}: letters, digits and _ only")
    endif()
    run(${LD} -m elf_i386 -r -o ${WORKDIR}/${s}.r.o ${SEG_${s}_OBJS})
    list(APPEND segargs --seg ${s}=${WORKDIR}/${s}.r.o)
  endforeach()
  set(gateargs)
  foreach(g ${GATES})
    list(APPEND gateargs --gate ${g})
  endforeach()
  set(sys FALSE)
  set(slot_base 0)
  if(MODEL STREQUAL "sys")
    set(sys TRUE)
    set(slot_base 18)
  endif()
  run(${MKGATES} ${segargs} --lib ${LIBS} ${gateargs} --side-stack ${GATE_STACK} --slot-base ${slot_base}
      --out ${WORKDIR})

  set(objs)
  set(code "")
  set(main_text "")
  set(other_data "")
  set(paras "")
  set(prev "")
  set(others)
  foreach(s ${segs})
    if(NOT s STREQUAL "MAIN")
      list(APPEND others "*seg_${s}.o" "*helpers_${s}.o")
    endif()
  endforeach()
  list(JOIN others " " others)
  set(rest "*(.text .text.* .rtinit.text .rtinit.text.*)")
  if(others)
    set(rest "EXCLUDE_FILE(${others}) ${rest}")
  endif()
  # sys: each load-time segment's data, in the load segment after the
  # initialisation part's data (.rtinit.seg.<SEG>: the only data that may
  # hold code addresses of that segment).
  set(last_data .rtinit.data)
  if(sys)
    foreach(s ${SEGMENTS})
      string(APPEND other_data "  .rtinit.seg.${s} : {\n    *seg_${s}.o(.rodata .rodata.* .data .data.*)\n"
        "    *seg_${s}.o(.rtinit.rodata .rtinit.rodata.* .rtinit.data .rtinit.data.*)\n  }\n")
      set(last_data .rtinit.seg.${s})
    endforeach()
  endif()
  foreach(s ${segs})
    run(${OBJCOPY} @${WORKDIR}/${s}.objcopy ${WORKDIR}/${s}.r.o ${WORKDIR}/${s}.c.o)
    run(${OBJCOPY} @${WORKDIR}/${s}.weaken ${WORKDIR}/${s}.c.o ${WORKDIR}/seg_${s}.o)
    list(APPEND objs ${WORKDIR}/seg_${s}.o)
    file(READ ${WORKDIR}/${s}.helpers helpers)
    set(helper_pattern "")
    if(NOT helpers STREQUAL "")
      run(${LD} -m elf_i386 -r --gc-sections @${WORKDIR}/${s}.helpers -o ${WORKDIR}/${s}.h.o ${LIBS})
      run(${OBJCOPY} @${WORKDIR}/${s}.hcopy ${WORKDIR}/${s}.h.o ${WORKDIR}/helpers_${s}.o)
      list(APPEND objs ${WORKDIR}/helpers_${s}.o)
      set(helper_pattern "    *helpers_${s}.o(.text .text.*)\n")
    endif()
    if(sys AND s STREQUAL "MAIN")
      string(APPEND main_text "    *seg_MAIN.o(.text .text.*)\n    ${rest}\n")
      string(REPLACE ".rtinit.text .rtinit.text.*" "" main_text "${main_text}")
      continue()
    endif()
    if(sys)
      if(prev STREQUAL "")
        set(at "AT(ALIGN(LOADADDR(${last_data}) + SIZEOF(${last_data}), 16))")
      else()
        set(at "AT(ALIGN(LOADADDR(.code.${prev}) + SIZEOF(.code.${prev}), 16))")
      endif()
      string(APPEND code "  .code.${s} 0 : ${at} {\n    . = ${slot_base};\n    KEEP(*(.gates.${s}))\n"
        "    KEEP(*(.gates.${s}.stubs))\n")
    elseif(prev STREQUAL "")
      set(at "AT(0x20)")
      string(APPEND code "  .code.${s} 0 : ${at} {\n    KEEP(*(.gates.${s}))\n    KEEP(*(.gates.${s}.stubs))\n")
    else()
      set(at "AT(ALIGN(LOADADDR(.code.${prev}) + SIZEOF(.code.${prev}), 16))")
      string(APPEND code "  .code.${s} 0 : ${at} {\n    KEEP(*(.gates.${s}))\n    KEEP(*(.gates.${s}.stubs))\n")
    endif()
    if(s STREQUAL "MAIN")
      string(APPEND code
        "    __rtstart_begin = .;\n"
        "    __i8086_begin_start = .;\n    KEEP(*(.start.i8086))\n    __i8086_end_start = .;\n"
        "    KEEP(*(.start))\n    __rtstart_end = .;\n"
        "    __i8086_begin = .;\n    *seg_MAIN.o(.text.i8086 .text.i8086.*)\n    __i8086_end = .;\n"
        "    *seg_MAIN.o(.text .text.* .rtinit.text .rtinit.text.*)\n"
        "    ${rest}\n")
    else()
      string(APPEND code
        "    __i8086_begin_${s} = .;\n    *seg_${s}.o(.text.i8086 .text.i8086.*)\n    __i8086_end_${s} = .;\n"
        "    *seg_${s}.o(.text .text.* .rtinit.text .rtinit.text.*)\n${helper_pattern}")
    endif()
    string(APPEND code "  } =0x90\n")
    if(sys)
      string(APPEND paras "  __segpara_${s} = LOADADDR(.code.${s}) >> 4;\n")
    else()
      string(APPEND paras "  __segpara_${s} = (LOADADDR(.code.${s}) - 0x20) >> 4;\n")
    endif()
    set(prev ${s})
  endforeach()
  run(${CXX} -m16 -c -x assembler ${WORKDIR}/gates.s -o ${WORKDIR}/gates.o)
  list(APPEND objs ${WORKDIR}/gates.o)

  file(READ ${SCRIPT_TEMPLATE} script)
  string(REPLACE "@CODE@" "${code}" script "${script}")
  string(REPLACE "@MAIN_TEXT@" "${main_text}" script "${script}")
  string(REPLACE "@OTHER_DATA@" "${other_data}" script "${script}")
  string(REPLACE "@OTHERS@" "${others}" script "${script}")
  string(REPLACE "@SLOT_BASE@" "${slot_base}" script "${script}")
  string(REPLACE "@LAST@" ".code.${prev}" script "${script}")
  string(REPLACE "@SEGPARAS@" "${paras}" script "${script}")
  file(WRITE ${WORKDIR}/medium.ld "${script}")
  run(${LD} ${LDFLAGS} -T ${WORKDIR}/medium.ld -o ${ELF} ${objs} --start-group ${LIBS} --end-group)
endfunction()
