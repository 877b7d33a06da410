// embed_assets DIST OUT.cpp: writes a C++ source holding every file below DIST, each
// Brotli-compressed, as the table `desktop::shell::embedded_assets()` returns. Runs at build time.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: embed_assets DIST OUT.cpp\n", stderr);
    return 2;
  }
  const fs::path dist = argv[1];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated from the built web interface; do not edit.\n"
         "#include \"shell/app_context.hpp\"\n\nnamespace desktop::shell {\nnamespace {\n";
  std::ostringstream table;
  std::size_t index = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> stored(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t stored_size = stored.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &stored_size, stored.data())) {
      std::fprintf(stderr, "embed_assets: cannot compress %s\n", file.c_str());
      return 1;
    }
    out << "const unsigned char a" << index << "[] = {";
    for (std::size_t i = 0; i < stored_size; ++i) {
      if (i % 40 == 0) out << "\n";
      out << static_cast<unsigned>(stored[i]) << ',';
    }
    out << "};\n";
    std::string key = "/" + fs::relative(file, dist).generic_string();
    table << "    {\"" << key << "\", a" << index << ", " << stored_size << ", " << plain.size() << "},\n";
    ++index;
  }
  out << "const Asset kAssets[] = {\n" << table.str() << "};\n}  // namespace\n\n"
      << "std::span<const Asset> embedded_assets() { return kAssets; }\n\n}  // namespace desktop::shell\n";

  const fs::path target = argv[2];
  const fs::path temporary = target.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) return 1;
  }
  fs::rename(temporary, target);
  return 0;
}
