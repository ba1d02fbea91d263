# Runs dosck on one fixture and checks the outcome:
#   cmake -DDOSCK=... -DMODEL=... -DELF=... -DBIN=... [-DARGS=a;b] -DRESULT=fail|pass
#         [-DPATTERNS=regex;regex...] -P expect.cmake
# RESULT=fail: dosck must exit non-zero and print every pattern.
# RESULT=pass: dosck must exit 0 and report nothing; a device driver (sys)
# prints exactly its size line.
execute_process(COMMAND ${DOSCK} --model ${MODEL} --binary ${BIN} ${ARGS} ${ELF}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
message("${text}")
if(RESULT STREQUAL "pass")
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "dosck should have passed ${ELF} (exit ${rc})")
  endif()
  if(MODEL STREQUAL "sys")
    if(NOT out MATCHES "^[^\n]+: resident [0-9]+ bytes as linked, [0-9]+ bytes of INIT code and data given back\n$")
      message(FATAL_ERROR "dosck printed no size line for the driver ${ELF}")
    endif()
  elseif(NOT out STREQUAL "")
    message(FATAL_ERROR "dosck should have printed nothing for ${ELF}")
  endif()
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "dosck passed ${ELF}, which it must refuse")
endif()
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "dosck ended with ${rc} instead of reporting findings")
endif()
foreach(p ${PATTERNS})
  if(NOT text MATCHES "${p}")
    message(FATAL_ERROR "dosck's report lacks: ${p}")
  endif()
endforeach()
