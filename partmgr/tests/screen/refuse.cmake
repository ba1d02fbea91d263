# Links bad_image.S with -D${CASE} as a kernel code image (the symbol
# "outside" at 9000h, beyond the image's data) and runs mkimage on
# it; the test compares the output with what the checker must say.
#   cmake -DCASE=.. -DCXX=.. -DLD=.. -DMKIMAGE=.. -DSCRIPT=image.ld
#         -DKDATA=kdata.S -DSOURCE=bad_image.S -DWORK=<dir> -P refuse.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# Two zero bytes: an empty glyph table.
execute_process(COMMAND printf "\\000\\000" OUTPUT_FILE ${WORK}/glyphs.bin)
execute_process(COMMAND ${CXX} -m16 -c ${KDATA} -o ${WORK}/kdata.o RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "assembling kdata.S failed")
endif()
execute_process(COMMAND ${CXX} -m16 -D${CASE} -c ${SOURCE} -o ${WORK}/bad.o RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "assembling the fixture failed")
endif()
execute_process(COMMAND ${LD} -m elf_i386 --emit-relocs --no-check-sections --no-warn-rwx-segments -z noexecstack
                        --defsym=outside=0x9000 -T ${SCRIPT} -o ${WORK}/bad.elf ${WORK}/kdata.o ${WORK}/bad.o
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("ld: ${rc} ${out}${err}")
if(NOT rc EQUAL 0)
  return()
endif()
execute_process(COMMAND ${MKIMAGE} ${WORK}/bad.elf --name fixture --kernel-glyphs ${WORK}/glyphs.bin
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("mkimage: ${rc} ${out}${err}")
