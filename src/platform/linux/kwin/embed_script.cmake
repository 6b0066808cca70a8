# Turns the KWin script into a C++ header, so that the program carries the
# very file the tests run: cmake -DSCRIPT=in.js -DHEADER=out.hpp -P embed_script.cmake
file(READ "${SCRIPT}" text)
string(FIND "${text}" ")js\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds )js\" and cannot be a raw string")
endif()
file(WRITE "${HEADER}"
  "// Made from ${SCRIPT} at build time.\n"
  "#pragma once\n\n"
  "inline constexpr char kListWindowsScript[] = R\"js(${text})js\";\n")
