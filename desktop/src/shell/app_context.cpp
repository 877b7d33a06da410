#include "shell/app_context.hpp"

#include <brotli/decode.h>

#include <array>

#include "shell/command_table.hpp"

namespace desktop::shell {

std::string_view content_security_policy() {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "connect-src ipc: http://ipc.localhost; media-src 'self' blob:";
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" and friends decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

const Asset* by_key(std::span<const Asset> assets, std::string_view key) {
  for (const Asset& a : assets) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

}  // namespace

const Asset* find_asset(std::span<const Asset> assets, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const Asset* a = by_key(assets, candidate)) return a;
  }
  return by_key(assets, "/index.html");
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.plain_size, '\0');
  std::size_t size = out.size();
  const BrotliDecoderResult r = BrotliDecoderDecompress(asset.stored_size, asset.data, &size,
                                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view key) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr std::array<Kind, 12> kKinds{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const Kind& k : kKinds) {
    if (key.ends_with(k.ext)) return k.type;
  }
  return "application/octet-stream";
}

bool shell_command_allowed(std::string_view label, std::string_view name) {
  const bool known_window = label == "main" || label == "about";
  if (!known_window) return false;
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten" || name == "plugin:clipboard-manager|write_text" ||
      name == "plugin:window|internal_toggle_maximize") {
    return true;
  }
  // The main window's header strips are its title bar; the About window keeps its own.
  if (name == "plugin:dialog|open" || name == "plugin:window|start_dragging") return label == "main";
  // Only the main window plays audio.
  if (name == "plugin:window|renew_web_process") return label == "main";
  return false;
}

bool table_command_allowed(std::string_view label, std::string_view name) {
  if (label == "main") return true;
  if (label != "about") return false;
  const backend::Command* row = find_command_spec(name);
  return row != nullptr && row->windows == backend::Windows::MainAndAbout;
}

}  // namespace desktop::shell
