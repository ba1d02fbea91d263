# The partition type rules (kv/parttype.h): the disk kernel's extended-entry
# search and the partition list read types by them, so they come before the
# disk folder, and they belong to the boot kernel's code image (they use
# nothing but the caller's sector buffer).
#   kv_parttype_api    the header, for code that the image's copy serves
#   kv_parttype        the rules, compiled as the image compiles its code;
#                      kv_disk_kernel links it
#   kvparttype_host    the same for host builds
dos_unit(kv_parttype_api INCLUDES ${CMAKE_CURRENT_LIST_DIR}/include)
dos_unit(kv_parttype SOURCES ${CMAKE_CURRENT_LIST_DIR}/parttype.cpp LINK kv_parttype_api
  COMPILE_OPTIONS ${KV_IMAGE_OPTIONS})

add_library(kvparttype_host STATIC ${CMAKE_CURRENT_LIST_DIR}/parttype.cpp)
target_link_libraries(kvparttype_host PUBLIC kv_parttype_api)
target_compile_options(kvparttype_host PRIVATE -Wall -Wextra)
