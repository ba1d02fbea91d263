# The NDIS upper edge of the qarnd driver.
#   QARND_UPPER_PORTABLE  the logic, which also builds for the host tests
#   QARND_UPPER_SOURCES   everything the driver image links
set(QARND_UPPER_PORTABLE
  ${CMAKE_CURRENT_LIST_DIR}/upper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transmit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receive.cpp)
set(QARND_UPPER_SOURCES
  ${QARND_UPPER_PORTABLE}
  ${CMAKE_CURRENT_LIST_DIR}/port_dos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entries.S)
