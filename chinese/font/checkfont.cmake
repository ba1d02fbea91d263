# Checks the generated font: its size and its SHA-256 (cmake -P, with FILE,
# SIZE and SHA256 defined).
file(SIZE ${FILE} size)
if(NOT size EQUAL SIZE)
  message(FATAL_ERROR "${FILE}: ${size} bytes, expected ${SIZE}")
endif()
file(SHA256 ${FILE} hash)
if(NOT hash STREQUAL SHA256)
  message(FATAL_ERROR "${FILE}: SHA-256 ${hash}, expected ${SHA256}")
endif()
