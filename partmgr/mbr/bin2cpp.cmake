# cmake -DIN=<file.bin> -DOUT=<file.cpp> -DNAME=<symbol> [-DCODE=ON] -P bin2cpp.cmake
# Writes the bytes of IN as `extern const uint8_t NAME[]` in namespace kv.
# CODE: in the DOS build the array lies in the code segment of the code that
# reads it (section .text.kvtexts, read with CodeBytesTo, kv/codetext.h).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
set(attr "")
set(head "")
if(CODE)
  set(head "#if __STDC_HOSTED__ == 0\n#define KV_BLOB_PLACE __attribute__((section(\".text.kvtexts\")))\n#else\n#define KV_BLOB_PLACE\n#endif\n")
  set(attr " KV_BLOB_PLACE")
endif()
file(WRITE ${OUT}.tmp
  "// Generated from ${IN}; do not edit.\n#include <stdint.h>\n${head}\nnamespace kv {\n"
  "extern const uint8_t ${NAME}[${size}];\nconst uint8_t ${NAME}[${size}]${attr} = {\n  ${bytes}\n};\n}  // namespace kv\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
