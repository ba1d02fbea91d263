# Links misplaced_block.S as a small-model program and runs dosck on it; the
# test compares dosck's output with the refusal it must give.
#   cmake -DCXX=.. -DLD=.. -DDOSCK=.. -DCHECK_OPTIONS=<dosck options> -DSCRIPT=small.ld -DSOURCE=..
#         -DWORK=<dir> -P misplaced.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CXX} -m16 -c ${SOURCE} -o ${WORK}/m.o RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "assembling the fixture failed")
endif()
execute_process(COMMAND ${LD} -m elf_i386 --emit-relocs -T ${SCRIPT} --defsym=__stack_size=256 -o ${WORK}/m.elf ${WORK}/m.o
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking the fixture failed")
endif()
execute_process(COMMAND ${DOSCK} --model small ${CHECK_OPTIONS} ${WORK}/m.elf RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("dosck: ${rc} ${out}${err}")
