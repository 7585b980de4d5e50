# Turns a binary file into a C++ header holding its bytes.
#   cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<array name> -P bin2h.cmake
# The header defines  inline constexpr unsigned char NAME[] = {...};  and NAME_size.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT OR NOT DEFINED NAME)
    message(FATAL_ERROR "bin2h.cmake needs INPUT, OUTPUT and NAME")
endif()
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_len)
math(EXPR _size "${_hex_len} / 2")
if(_size EQUAL 0)
    message(FATAL_ERROR "bin2h.cmake: ${INPUT} is empty")
endif()
# 16 bytes per line: "0xab, " for each byte.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " _bytes "${_hex}")
# (CMake's regular expressions have no {n} repeat, so the pattern is spelled out.)
string(REPEAT "0x[0-9a-f][0-9a-f], " 16 _line_pattern)
string(REGEX REPLACE "(${_line_pattern})" "\\1\n    " _bytes "${_bytes}")
get_filename_component(_in_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${_in_name}; do not edit.\n"
"#pragma once\n\n"
"#include <cstddef>\n\n"
"inline constexpr unsigned char ${NAME}[] = {\n    ${_bytes}\n};\n"
"inline constexpr std::size_t ${NAME}_size = ${_size};\n")
# Only touch the header when its content changed, so dependants do not rebuild needlessly.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
