# Writes a C++ source holding resources/icon.png as a byte array.
# Inputs: INPUT (the PNG), OUTPUT (.cpp).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 32 row)
string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.
#include \"app/shell/icon_png.hpp\"

namespace velmora::startup::embedded {
const unsigned char icon_png[] = {
${bytes}};
const std::size_t icon_png_size = ${size};
}  // namespace velmora::startup::embedded
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
