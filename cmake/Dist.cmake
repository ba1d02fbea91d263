# The `dist` target: every DOS file registered with DIST (dos_program,
# dos_blob) and every file registered with dist_files (DIST_EXTRA_FILES:
# licences kept next to the binaries) is copied into ${DIST_DIR}, and
# ${DIST_DIR}/TOOLKIT.IMG, a 1.44 MB FAT12 floppy image holding them all, is
# made with mtools and checked with mdir and fsck.fat.
get_property(dist_files GLOBAL PROPERTY DOS_DIST_FILES)
get_property(dist_extra GLOBAL PROPERTY DIST_EXTRA_FILES)
get_property(dist_targets GLOBAL PROPERTY DOS_DIST_TARGETS)
if(dist_targets)
  list(REMOVE_DUPLICATES dist_targets)
endif()

find_program(MFORMAT mformat)
find_program(MCOPY mcopy)
find_program(MDIR mdir)
find_program(FSCK_FAT NAMES fsck.fat fsck.vfat PATHS /usr/sbin /sbin)

set(dist_image ${DIST_DIR}/TOOLKIT.IMG)
set(dist_params ${CMAKE_BINARY_DIR}/dist-params.cmake)
set(q "")
foreach(f ${dist_files} ${dist_extra})
  string(APPEND q " [==[${f}]==]")
endforeach()
string(CONCAT dist_content
  "set(FILES${q})\nset(DIST_DIR [==[${DIST_DIR}]==])\nset(IMAGE [==[${dist_image}]==])\n"
  "set(MFORMAT [==[${MFORMAT}]==])\nset(MCOPY [==[${MCOPY}]==])\nset(MDIR [==[${MDIR}]==])\n"
  "set(FSCK_FAT [==[${FSCK_FAT}]==])\n")
file(GENERATE OUTPUT ${dist_params} CONTENT "${dist_content}")

add_custom_command(OUTPUT ${dist_image}
  COMMAND ${CMAKE_COMMAND} -DPARAMS=${dist_params} -P ${CMAKE_SOURCE_DIR}/cmake/DistImage.cmake
  DEPENDS ${dist_files} ${dist_extra} ${dist_params} ${CMAKE_SOURCE_DIR}/cmake/DistImage.cmake
  COMMENT "dist/ and the floppy image TOOLKIT.IMG"
  VERBATIM)
add_custom_target(dist DEPENDS ${dist_image})
if(dist_targets)
  add_dependencies(dist ${dist_targets})
endif()
