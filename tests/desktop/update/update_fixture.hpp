#pragma once
// Shared fixtures of the updater tests: signing keys made at test time, signed envelopes, zip
// archives written with libzip and signed application bundles on disk.

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "desktop_update/bundle.hpp"
#include "desktop_update/release.hpp"

namespace desktop::desktop_update::testing {

namespace fs = std::filesystem;

class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("Ed25519 key generation failed");
  }
  // Base64 of the DER SubjectPublicKeyInfo, as the updater is configured with.
  std::string public_spki() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &len);
    std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
    der.append(reinterpret_cast<const char*>(raw), len);
    return vd::base64_encode(der);
  }
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
      throw std::runtime_error("Ed25519 signing failed");
    return std::string(reinterpret_cast<const char*>(sig), len);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";
inline const std::string kArtifactSha(64, 'c');

inline Target staging_target(const SigningKey& key) {
  return Target{"com.vuradizozez.viduza-dazo.desktop", "stg", "Zozovezor STG.app", "Zozovezor-STG.zip",
                "https://updates.test", key.public_spki(), "TEAM123456", "x86_64"};
}

// A release record valid for `staging_target` (platform path as built).
inline vd::json::Value release_value(const Target& t) {
  vd::json::Object artifact{{"url", vd::json::Value(t.base_url + "/app/" + std::string(release::platform_path()) + "/" +
                                                    kArtifactSha + "/" + t.archive_name)},
                            {"sha256", vd::json::Value(kArtifactSha)},
                            {"bytes", vd::json::Value(uint64_t{1000})},
                            {"format", vd::json::Value("zip")}};
  vd::json::Object runtime{{"sha256", vd::json::Value(std::string(64, 'd'))}, {"bytes", vd::json::Value(uint64_t{77})}};
  return vd::json::Value(vd::json::Object{
      {"schemaVersion", vd::json::Value(uint64_t{1})}, {"environment", vd::json::Value(t.environment)},
      {"appId", vd::json::Value(t.bundle_id)}, {"version", vd::json::Value("2.1.0")},
      {"build", vd::json::Value("15")}, {"revision", vd::json::Value(kRevision)},
      {"minimumSystemVersion", vd::json::Value("2.31")}, {"architecture", vd::json::Value(t.architecture)},
      {"publishedAt", vd::json::Value("2026-12-01T10:00:00Z")}, {"notes", vd::json::Value("Fixes.")},
      {"legalVersion", vd::json::Value("2026-11-01")}, {"teamId", vd::json::Value(t.team_id)},
      {"artifact", vd::json::Value(std::move(artifact))}, {"runtime", vd::json::Value(std::move(runtime))}});
}

inline std::string envelope(std::string_view payload, std::string_view signature) {
  vd::json::Object o{{"payload", vd::json::Value(vd::base64_encode(payload))},
                     {"signature", vd::json::Value(vd::base64_encode(signature))}};
  return vd::json::Value(std::move(o)).to_compact();
}

inline std::string signed_envelope(const SigningKey& key, std::string_view payload) {
  return envelope(payload, key.sign(payload));
}

inline void write_file(const fs::path& p, std::string_view content, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

// A value as the property list writes it: text, an unsigned number, a boolean, a dictionary.
inline std::string plist_value(const vd::json::Value& v) {
  const auto escaped = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
    return out;
  };
  if (const std::string* text = v.as_string()) return "<string>" + escaped(*text) + "</string>";
  if (const uint64_t* n = v.as_u64()) return "<integer>" + std::to_string(*n) + "</integer>";
  if (const bool* b = v.as_bool()) return *b ? "<true/>" : "<false/>";
  if (const vd::json::Object* o = v.as_object()) {
    std::string out = "<dict>";
    for (const auto& [key, item] : *o) out += "<key>" + escaped(key) + "</key>" + plist_value(item);
    return out + "</dict>";
  }
  throw std::runtime_error("no property-list form for " + v.to_compact());
}

// An Info.plist made as the build makes it: the build's own template (cmake/Info.plist.in) with
// its placeholders left empty, then each of `keys` set (a key the template has keeps its place).
inline std::string info_plist(const vd::json::Object& keys) {
  std::ifstream in(VD_INFO_PLIST_TEMPLATE, std::ios::binary);
  std::string xml((std::istreambuf_iterator<char>(in)), {});
  if (xml.empty()) throw std::runtime_error("no Info.plist template");
  for (std::size_t at = xml.find('@'); at != std::string::npos; at = xml.find('@', at)) {
    const std::size_t end = xml.find('@', at + 1);
    if (end == std::string::npos) break;
    xml.erase(at, end - at + 1);
  }
  for (const auto& [key, value] : keys) {
    const std::string tag = "<key>" + key + "</key>";
    const std::size_t at = xml.find(tag);
    if (at != std::string::npos) {
      const std::size_t start = xml.find("<string>", at);
      const std::size_t end = xml.find("</string>", start) + std::string("</string>").size();
      xml.replace(start, end - start, plist_value(value));
    } else {
      xml.insert(xml.rfind("</dict>"), "  " + tag + "\n  " + plist_value(value) + "\n");
    }
  }
  return xml;
}

// Lists and signs every file of the bundle as the release pipeline does.
inline void sign_bundle(const fs::path& bundle, const SigningKey& key, const std::string& identifier,
                        const std::string& team) {
  fs::remove_all(bundle / "Contents/_CodeSignature");
  CodeResources resources{identifier, team, {}};
  for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    SignedFile f;
    f.path = it->path().lexically_relative(bundle).generic_string();
    f.mode = st.st_mode & 07777;
    f.identifier = f.path.starts_with("Contents/Library/LoginItems/") ? "login-item" : identifier;
    f.team = team;
    if (S_ISDIR(st.st_mode)) {
      f.type = "directory";
    } else if (S_ISLNK(st.st_mode)) {
      f.type = "symlink";
      f.target = fs::read_symlink(it->path()).string();
      f.size = f.target.size();
    } else {
      f.type = "file";
      std::ifstream in(it->path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), {});
      f.size = content.size();
      f.sha256 = vd::sha256_hex(content);
    }
    resources.files.push_back(std::move(f));
  }
  std::string listing = vd::json::to_compact(resources);
  write_file(bundle / "Contents/_CodeSignature/CodeResources", listing);
  write_file(bundle / "Contents/_CodeSignature/CodeSignature", vd::base64_encode(key.sign(listing)));
}

// Zip archives with entries of any name, type and mode.
class ZipWriter {
 public:
  explicit ZipWriter(const fs::path& path) {
    int error = 0;
    za_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za_) throw std::runtime_error("zip_open failed");
  }
  ~ZipWriter() { if (za_) zip_discard(za_); }

  // `mode` includes the file type bits (S_IFREG, S_IFLNK, S_IFIFO, ...); 0 leaves no Unix mode.
  ZipWriter& add(const std::string& name, const std::string& content = "", uint32_t mode = S_IFREG | 0644) {
    data_.push_back(content);
    zip_source_t* src = zip_source_buffer(za_, data_.back().data(), data_.back().size(), 0);
    zip_int64_t index = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      throw std::runtime_error("zip_file_add failed: " + name);
    }
    if (mode) zip_file_set_external_attributes(za_, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    return *this;
  }
  ZipWriter& dir(const std::string& name) {
    zip_int64_t index = zip_dir_add(za_, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_dir_add failed: " + name);
    zip_file_set_external_attributes(za_, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<uint32_t>(S_IFDIR | 0755) << 16);
    return *this;
  }
  // Renames an entry after it was added (libzip refuses a duplicate name on add).
  ZipWriter& rename(zip_uint64_t index, const std::string& name) {
    if (zip_file_rename(za_, index, name.c_str(), ZIP_FL_ENC_UTF_8) != 0) throw std::runtime_error("rename failed");
    return *this;
  }
  void close() {
    if (zip_close(za_) != 0) throw std::runtime_error(zip_strerror(za_));
    za_ = nullptr;
  }

 private:
  zip_t* za_ = nullptr;
  std::list<std::string> data_{};  // kept in place until close: libzip reads sources then
};

}  // namespace desktop::desktop_update::testing
