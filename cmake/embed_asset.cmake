# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_asset.cmake
# Writes a C++ source that holds the bytes of INPUT as `extern const char SYMBOL[]` (with a NUL
# after the last byte) and `extern const std::size_t SYMBOL_size`, in namespace velmaren::assets.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
# One line per 32 bytes keeps the generated file readable for a compiler error message.
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace velmaren::assets {\n"
  "extern const char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "const char ${SYMBOL}[] = {\n${bytes}'\\0'};\n"
  "const std::size_t ${SYMBOL}_size = ${byte_count};\n"
  "}  // namespace velmaren::assets\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
