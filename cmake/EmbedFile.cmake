# Writes a C++ source that holds the bytes of one file, so tables kept as
# source files are compiled into the program instead of shipped beside it.
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P EmbedFile.cmake
#
# The source defines
#   extern const unsigned char <SYMBOL>[];      // the bytes, then one NUL
#   extern const std::size_t <SYMBOL>Size;      // byte count without the NUL
foreach(_var INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "EmbedFile.cmake: ${_var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _size "${_digits} / 2")
# 32 bytes per line keeps the generated file readable in a debugger.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n    " _bytes "${_bytes}")

set(_text "// Generated from ${INPUT} by cmake/EmbedFile.cmake; do not edit.
#include <cstddef>

extern const unsigned char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}Size;

alignas(8) const unsigned char ${SYMBOL}[] = {
    ${_bytes}0x00};
const std::size_t ${SYMBOL}Size = ${_size};
")

# Rewrite only on change, so an unchanged table does not recompile.
set(_old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${OUTPUT}" "${_text}")
endif()
