// The parts of the HTTP client that need no libcurl: built into the programs and into the
// libcurl module alike.

#include <cctype>

#include "platform/http/http.hpp"

namespace vd::platform::http {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

FormPart FormPart::text(std::string name, std::string value) {
  return {std::move(name), std::move(value), {}, std::nullopt, std::nullopt};
}

FormPart FormPart::bytes(std::string name, std::string data, std::string file_name, std::string content_type) {
  return {std::move(name), std::move(data), {}, std::move(file_name), std::move(content_type)};
}

FormPart FormPart::borrowed_bytes(std::string name, std::string_view data, std::string file_name,
                                  std::string content_type) {
  return {std::move(name), {}, {}, std::move(file_name), std::move(content_type), data};
}

FormPart FormPart::from_file(std::string name, std::filesystem::path file, std::string file_name,
                             std::string content_type) {
  return {std::move(name), {}, std::move(file), std::move(file_name), std::move(content_type)};
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equal_ignoring_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

bool has_control_characters(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool visible_header_text(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::string encode_form_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  // "." and ".." would be read as path steps, not as a segment's content.
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

std::unique_ptr<Client> client_without_redirects(std::chrono::milliseconds timeout) {
  try {
    ClientOptions options;
    options.timeout = timeout;
    options.follow_redirects = false;
    return std::make_unique<Client>(options);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace vd::platform::http
