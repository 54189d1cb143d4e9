# SPDX-License-Identifier: GPL-2.0-or-later
# The 8x8 font, generated at build time from the console fonts of Debian's
# console-data: code page 865 order differs from 437 at three codes, which
# are taken from the code page 850 font (see make_font8x8.cmake).
set(TEXTPIC_CONSOLE_FONTS /usr/share/consolefonts CACHE PATH
    "Directory holding cp865-8x8.psf.gz and cp850-8x8.psf.gz")
set(_font_inputs
  ${TEXTPIC_CONSOLE_FONTS}/cp865-8x8.psf.gz
  ${TEXTPIC_CONSOLE_FONTS}/cp850-8x8.psf.gz)
set(_font_output ${CMAKE_CURRENT_BINARY_DIR}/font8x8.cpp)
find_program(TEXTPIC_GZIP gzip REQUIRED)

# A missing font must not turn into make's "no rule to make target": depend on
# the fonts only when they are there, and let the script say what to install.
set(_font_depends ${CMAKE_CURRENT_SOURCE_DIR}/make_font8x8.cmake)
foreach(_font IN LISTS _font_inputs)
  if(EXISTS ${_font})
    list(APPEND _font_depends ${_font})
  else()
    message(WARNING "${_font} is missing: install console-data (scripts/setup.sh)")
  endif()
endforeach()

add_custom_command(
  OUTPUT ${_font_output}
  COMMAND ${CMAKE_COMMAND}
    -DFONT_DIR=${TEXTPIC_CONSOLE_FONTS}
    -DGZIP=${TEXTPIC_GZIP}
    -DOUTPUT=${_font_output}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/make_font8x8.cmake
  DEPENDS ${_font_depends}
  COMMENT "Generating the 8x8 font from the console fonts"
  VERBATIM)

set(TEXTPIC_FONT_SOURCES ${_font_output})
