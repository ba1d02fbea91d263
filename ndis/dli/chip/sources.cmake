# The chip layer of the qarnd driver.
#   QARND_CHIP_PORTABLE  the sources that also build for the host (tests/chip)
#   QARND_CHIP_SOURCES   everything the driver links (adds the DOS-only parts)
# Include directories: ndis/dli (for "chip/..."), ndis/dli/include and
# NDIS_LIB_INCLUDES. The nrx880 build adds DEFINES QARND_OEM=1.
set(_qarnd_chip ${CMAKE_CURRENT_LIST_DIR})
set(QARND_CHIP_PORTABLE
  ${_qarnd_chip}/io.cpp
  ${_qarnd_chip}/init.cpp
  ${_qarnd_chip}/events.cpp
  ${_qarnd_chip}/phy.cpp
  ${_qarnd_chip}/rings.cpp
  ${_qarnd_chip}/adapter.cpp)
set(QARND_CHIP_SOURCES ${QARND_CHIP_PORTABLE}
  ${_qarnd_chip}/hw_dos.cpp
  ${_qarnd_chip}/isr.S)
