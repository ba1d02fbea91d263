# Links one DOS program: run as cmake -DPARAMS=<file> -P link.cmake, where the
# parameter file (made by dos_program/dos_blob) sets MODEL, LD, OBJCOPY, DOSCK,
# SCRIPT (or, medium and sys with load-time segments, SCRIPT_TEMPLATE and
# the segment lists), STACK, OBJS, LIBS,
# DOSCK_ARGS, ELF, MAP, OUT and NO_CHECK.
#
# Steps: ld (ELF with relocations kept, for dosck), objcopy to the DOS file,
# dosck. On any failure the outputs are removed, so that the next build tries
# again.
cmake_minimum_required(VERSION 3.25)
include(${PARAMS})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${ELF} ${OUT})
    list(GET ARGN 0 tool)
    get_filename_component(tool ${tool} NAME)
    message(FATAL_ERROR "${tool} failed for ${OUT}")
  endif()
endfunction()

set(LDFLAGS -m elf_i386 --emit-relocs --gc-sections --no-warn-rwx-segments -z noexecstack
            --defsym=__stack_size=${STACK} -Map=${MAP})

if(MODEL STREQUAL "medium" OR SEGMENTS)
  include(${CMAKE_CURRENT_LIST_DIR}/../gates/medium.cmake)
  medium_link()
else()
  run(${LD} ${LDFLAGS} -T ${SCRIPT} -o ${ELF} ${OBJS} --start-group ${LIBS} --end-group)
endif()

set(pad)
if(PAD_TO)
  set(pad --pad-to=${PAD_TO})
endif()
run(${OBJCOPY} -O binary ${pad} ${ELF} ${OUT})
if(NOT NO_CHECK)
  run(${DOSCK} --model ${MODEL} --binary ${OUT} ${DOSCK_ARGS} ${ELF})
endif()
