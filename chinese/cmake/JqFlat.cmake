# jq_flat_image(<target> SOURCE <file.S> [SOURCES <file.S|file.cpp>...]
#               OUTPUT <FILE> [LDSCRIPT <file.ld>] [INCLUDES <dir>...]
#               [DEFINES <name[=value]>...] [DIST])
#   A flat real-mode image linked at offset 0 from one assembly source whose
#   front holds fixed-offset data (a driver header and parameter block, the
#   kernel's configuration fields), and optionally further assembly and C++
#   sources linked behind it (C++ with the DOS flags, no start-up code and no
#   library: the image is entered only through its own front ends).
#   Target property DOS_FILE: the image.
function(jq_flat_image target)
  cmake_parse_arguments(F "DIST" "SOURCE;OUTPUT;LDSCRIPT" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir)
  set(elf ${dir}/image.elf)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${F_OUTPUT})
  if(NOT F_LDSCRIPT)
    set(F_LDSCRIPT ${JQ_FLAT_LD})
  endif()
  get_filename_component(ld ${F_LDSCRIPT} ABSOLUTE)
  set(incs)
  foreach(i ${F_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR} ${DOS_INCLUDE_DIRS})
    list(APPEND incs -I${i})
  endforeach()
  foreach(d ${F_DEFINES} ${DOS_DEFINES})
    list(APPEND incs -D${d})
  endforeach()
  set(objs)
  set(n 0)
  foreach(s ${F_SOURCE} ${F_SOURCES})
    get_filename_component(src ${s} ABSOLUTE)
    get_filename_component(base ${s} NAME_WE)
    set(obj ${dir}/${n}_${base}.o)
    math(EXPR n "${n} + 1")
    if(src MATCHES "\\.cpp$")
      set(flags ${DOS_CXX_FLAGS} -fno-jump-tables)
      list(REMOVE_ITEM flags -fstack-usage)
      list(APPEND flags -fstack-usage)
    else()
      set(flags -m16 -x assembler-with-cpp -Wa,-mx86-used-note=no)
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -c -MD -MF ${obj}.d ${incs} ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Flat image ${F_OUTPUT}: ${base}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${DOS_LD} -m elf_i386 --no-warn-rwx-segments --gc-sections -T ${ld} -Map ${dir}/image.map ${objs} -o ${elf}
    COMMAND ${DOS_OBJCOPY} -O binary -j .image ${elf} ${out}
    DEPENDS ${objs} ${ld}
    COMMENT "Flat image ${F_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
  set_target_properties(${target} PROPERTIES DOS_FILE ${out} DOS_ELF ${elf})
  if(F_DIST)
    dist_files(FILES ${out} DEPENDS ${target})
  endif()
endfunction()
