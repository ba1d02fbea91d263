# cmake -DIN=<file.bin> -DOUT=<file.cpp> -DNAME=<symbol> -P bin2cpp.cmake
# Writes the bytes of IN as `extern const uint8_t NAME[]` in namespace kv.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUT}.tmp
  "// Generated from ${IN}; do not edit.\n#include <stdint.h>\n\nnamespace kv {\n"
  "extern const uint8_t ${NAME}[${size}];\nconst uint8_t ${NAME}[${size}] = {\n  ${bytes}\n};\n}  // namespace kv\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
