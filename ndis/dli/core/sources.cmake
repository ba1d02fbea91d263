# The load road and the DLI: sources for the driver targets.
#   QARND_CORE_PORTABLE  the sources that also build for the host (tests)
#   QARND_CORE_SOURCES   everything the driver links
set(core_dir ${CMAKE_CURRENT_LIST_DIR})
set(QARND_CORE_PORTABLE ${core_dir}/dli.cpp ${core_dir}/heap.cpp)
set(QARND_CORE_SOURCES ${QARND_CORE_PORTABLE}
  ${core_dir}/dli_dos.cpp ${core_dir}/dli_entry.S ${core_dir}/init.cpp ${core_dir}/print_dos.cpp)
