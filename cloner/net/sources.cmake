# The cloner's packet-driver binding and receive ring.
#
# Sets:
#   CLONER_NET_DOS_SOURCES   what a DOS program compiles for the binding: the
#                            binding, the receive upcall's entry frame, the
#                            ring and the DOS NetIo
#   CLONER_NET_HOST_SOURCES  the portable part (the ring) for host tests
# Both need cloner/logic/frame.cpp (the frame check) linked as well.
#   CLONER_NET_INCLUDES      include folders for those
# In a medium-model program the binding and upcall.S belong in the main code
# segment (the entry frame must be there).
set(_net ${CMAKE_CURRENT_LIST_DIR})
set(CLONER_NET_HOST_SOURCES ${_net}/ring.cpp)
set(CLONER_NET_DOS_SOURCES
  ${_net}/pktdrv.cpp
  ${_net}/upcall.S
  ${_net}/netio_dos.cpp
  ${CLONER_NET_HOST_SOURCES})
get_filename_component(CLONER_NET_INCLUDES ${_net}/../.. ABSOLUTE)
unset(_net)
