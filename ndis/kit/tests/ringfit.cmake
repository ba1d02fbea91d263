# Checks that a kit driver's receive ring, laid over the initialisation
# part from the break address on, ends inside the driver's 64 KB segment:
#   cmake -DMAP=<link map> -DAREA=<bytes of the receive area> -P ringfit.cmake
file(STRINGS ${MAP} lines REGEX "__break = \\.")
list(GET lines 0 line)
string(REGEX MATCH "0x[0-9a-fA-F]+" brk "${line}")
math(EXPR end "${brk} + ${AREA}")
if(end GREATER 65536)
  message(FATAL_ERROR "the receive ring ends at ${end}, past the 64 KB segment (break ${brk})")
endif()
message(STATUS "break ${brk}, ring end ${end} of 65536")
