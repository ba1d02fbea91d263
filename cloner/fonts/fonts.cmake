# The cloner's generated tables: the 12x12 GB2312 glyphs its texts use, the
# 6x12 ASCII glyphs and the GB2312 message table, made by glyphgen12 from
# the 12-pixel face of the WenQuanYi bitmap font (Debian's xfonts-wqy) and
# messages.txt. The font's copyright file is kept beside the output and
# shipped with the binaries.
#
# Sets (for the whole project):
#   CLONER_FONT_SOURCE  the generated C++ source (compile it into the program)
#   CLONER_FONT_TARGET  the target that makes it (DEPENDS of the program)
include_guard(GLOBAL)

find_file(CLONER_FONT_PCF NAMES wenquanyi_9pt.pcf wenquanyi_9pt.pcf.gz
  PATHS /usr/share/fonts/X11/misc NO_DEFAULT_PATH)
if(NOT CLONER_FONT_PCF)
  message(FATAL_ERROR "the 12-pixel WenQuanYi bitmap font is missing (package xfonts-wqy)")
endif()
set(_cf_dir ${CMAKE_BINARY_DIR}/cloner/fonts)
file(MAKE_DIRECTORY ${_cf_dir})
set(_cf_messages ${CMAKE_CURRENT_LIST_DIR}/messages.txt)
set(_cf_out ${_cf_dir}/cloner_font.cpp)
add_custom_command(OUTPUT ${_cf_out}
  COMMAND glyphgen12 ${CLONER_FONT_PCF} ${_cf_messages} ${_cf_out}
  DEPENDS glyphgen12 ${CLONER_FONT_PCF} ${_cf_messages}
  COMMENT "glyphgen12: cloner glyphs and messages"
  VERBATIM)
configure_file(/usr/share/doc/xfonts-wqy/copyright ${_cf_dir}/WQYFONT.TXT COPYONLY)
add_custom_target(cloner_font DEPENDS ${_cf_out})
dist_files(FILES ${_cf_dir}/WQYFONT.TXT)
set(CLONER_FONT_SOURCE ${_cf_out} CACHE INTERNAL "")
set(CLONER_FONT_TARGET cloner_font CACHE INTERNAL "")
