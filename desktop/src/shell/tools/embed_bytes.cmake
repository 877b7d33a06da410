# cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DNAME=<function> -P embed_bytes.cmake
# Writes a C++ source whose function `desktop::shell::NAME()` returns the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated at build time; do not edit.\n"
  "#include <cstdint>\n#include <span>\n\nnamespace desktop::shell {\nnamespace {\n"
  "const std::uint8_t kEmbedded_${NAME}[] = {\n${bytes}\n};\n}  // namespace\n\n"
  "std::span<const std::uint8_t> ${NAME}() { return kEmbedded_${NAME}; }\n\n}  // namespace desktop::shell\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
