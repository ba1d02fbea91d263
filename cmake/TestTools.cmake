# require_test_tools(<program>...)
#   The outside programs a test folder's tests run (peers such as DOSBox and
#   QEMU, judges such as sfdisk, fsck.fat and mtools). A missing one fails the
#   configure step with a message, so that no test is silently skipped;
#   tools/install-deps.sh installs them all on a fresh Debian machine.
function(require_test_tools)
  foreach(p ${ARGN})
    string(MAKE_C_IDENTIFIER "TEST_TOOL_${p}" var)
    find_program(${var} NAMES ${p} PATHS /usr/sbin /sbin)
    if(NOT ${var})
      file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      message(FATAL_ERROR "${here}: its tests need the program '${p}', which is not installed "
                          "(run tools/install-deps.sh)")
    endif()
  endforeach()
endfunction()
