# jq_flat_image(<target> SOURCE <file.S> OUTPUT <FILE> [INCLUDES <dir>...]
#               [DEFINES <name[=value]>...] [DIST])
#   A flat real-mode image linked at offset 0 from one assembly source whose
#   front holds fixed-offset data (a driver header and parameter block, the
#   kernel's configuration fields). Target property DOS_FILE: the image.
function(jq_flat_image target)
  cmake_parse_arguments(F "DIST" "SOURCE;OUTPUT" "INCLUDES;DEFINES" ${ARGN})
  get_filename_component(src ${F_SOURCE} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir)
  set(obj ${dir}/image.o)
  set(elf ${dir}/image.elf)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${F_OUTPUT})
  set(incs)
  foreach(i ${F_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND incs -I${i})
  endforeach()
  foreach(d ${F_DEFINES})
    list(APPEND incs -D${d})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_CXX_COMPILER} -m16 -c -x assembler-with-cpp -Wa,-mx86-used-note=no
            -MD -MF ${obj}.d -MT ${out} ${incs} ${src} -o ${obj}
    COMMAND ${DOS_LD} -m elf_i386 --no-warn-rwx-segments -T ${JQ_FLAT_LD} -Map ${dir}/image.map ${obj} -o ${elf}
    COMMAND ${DOS_OBJCOPY} -O binary -j .image ${elf} ${out}
    DEPENDS ${src} ${JQ_FLAT_LD}
    DEPFILE ${obj}.d
    COMMENT "Flat image ${F_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
  set_target_properties(${target} PROPERTIES DOS_FILE ${out} DOS_ELF ${elf})
  if(F_DIST)
    dist_files(FILES ${out} DEPENDS ${target})
  endif()
endfunction()
