// Verification of an unpacked application bundle against its signed release.

#include <elf.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>

#include "desktop_api/desktop_api.hpp"
#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"
#include "desktop_update/bundle.hpp"
#include "desktop_update/config.hpp"
#include "platform/bundle/info_plist.hpp"

namespace desktop::desktop_update {

namespace json = vd::json;
namespace fs = std::filesystem;
using vd::fail;

const json::RecordDesc& json_describe(json::Tag<SignedFile>) {
  static const auto d = json::record<SignedFile>("SignedFile", json::Unknown::Reject, {
      json::field<&SignedFile::path>("path"),
      json::field<&SignedFile::type>("type"),
      json::field<&SignedFile::mode>("mode"),
      json::field<&SignedFile::size>("size"),
      json::field<&SignedFile::sha256>("sha256"),
      json::field<&SignedFile::target>("target"),
      json::field<&SignedFile::identifier>("identifier"),
      json::field<&SignedFile::team>("team"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CodeResources>) {
  static const auto d = json::record<CodeResources>("CodeResources", json::Unknown::Reject, {
      json::field<&CodeResources::identifier>("identifier"),
      json::field<&CodeResources::team>("team"),
      json::field<&CodeResources::files>("files"),
  });
  return d;
}

namespace bundle {
namespace {

const Code kMismatch = "update_bundle_mismatch";
const Code kFailed = "update_bundle_verification_failed";

constexpr std::string_view kLoginItems[] = {"Contents/Library/LoginItems/Dadoduvovo.app",
                                            "Contents/Library/LoginItems/Vezaravadi.app"};
constexpr uint64_t kMaxPlistBytes = 1 << 20;

vd::Result<json::Value, Code> read_json(const fs::path& path, Code unreadable, Code malformed) {
  auto text = vd::read_file(path, kMaxPlistBytes);
  if (!text) return fail(unreadable);
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return fail(malformed);
  return std::move(value).value();
}

std::optional<std::string> text_key(const json::Value& plist, std::string_view key) {
  const json::Value* v = plist.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return *v->as_string();
}

// The bundle's property list through the reader every program of the bundle uses.
vd::Result<json::Value, Code> read_plist(const fs::path& bundle) {
  auto text = vd::read_file(bundle / "Contents/Info.plist", vd::platform::kMaxInfoPlistBytes);
  if (!text) return fail(kIo);
  auto plist = vd::platform::parse_info_plist(*text);
  if (!plist) return fail(kMismatch);
  return json::Value(std::move(plist->values));
}

vd::Result<vd::build_info::BuildInfo, Code> identity_of(const json::Value& plist) {
  auto version = text_key(plist, "CFBundleShortVersionString");
  auto build = text_key(plist, "CFBundleVersion");
  if (!version || !build) return fail(kMismatch);
  vd::build_info::BuildInfo info;
  info.version = *version;
  info.build = *build;
  if (auto revision = text_key(plist, "ZozovezorRevision")) {
    info.revision = *revision;
  } else if (auto label = text_key(plist, "ViduzaDazoBuild"); label && label->find('-') != std::string::npos) {
    info.revision = label->substr(label->find('-') + 1);
  }
  if (const json::Value* v = plist.find("ZozovezorVerification")) {
    auto r = json::from_value<vd::build_info::Verification>(*v);
    if (v->is_null() || !r) return fail(kMismatch);
    info.verification = *r;
  }
  if (const json::Value* v = plist.find("ZozovezorReleaseIdentity")) {
    auto r = json::from_value<vd::build_info::Identity>(*v);
    if (v->is_null() || !r) return fail(kMismatch);
    info.identity = *r;
  }
  if (info.verification || info.identity) {
    std::string environment = text_key(plist, "ZozovezorEnvironment").value_or("stg");
    if (!vd::build_info::validate(info, environment)) return fail(kMismatch);
  }
  return info;
}

// Walks the bundle without following links; every path relative to the bundle, sorted.
vd::Result<std::map<std::string, SignedFile>, Code> scan(const fs::path& bundle) {
  std::map<std::string, SignedFile> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end;
  if (ec) return fail(kIo);
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(kIo);
    const fs::path& p = it->path();
    std::string rel = p.lexically_relative(bundle).generic_string();
    // The signature folder holds exactly its two files and is not listed itself.
    if (rel == kSignatureDir || rel == std::string(kSignatureDir) + "/CodeResources" ||
        rel == std::string(kSignatureDir) + "/CodeSignature")
      continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return fail(kIo);
    SignedFile f;
    f.path = rel;
    f.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      f.type = "directory";
    } else if (S_ISLNK(st.st_mode)) {
      f.type = "symlink";
      f.target = fs::read_symlink(p, ec).string();
      if (ec) return fail(kIo);
      f.size = f.target.size();
    } else if (S_ISREG(st.st_mode)) {
      f.type = "file";
      f.size = static_cast<uint64_t>(st.st_size);
      auto content = vd::read_file(p, static_cast<std::size_t>(st.st_size) + 1);
      if (!content) return fail(kIo);
      f.sha256 = vd::sha256_hex(*content);
    } else {
      f.type = "other";
    }
    out.emplace(rel, std::move(f));
  }
  return out;
}

}  // namespace

vd::Result<vd::build_info::BuildInfo, Code> build_info(const fs::path& bundle) {
  VD_TRY_ASSIGN(plist, read_plist(bundle));
  return identity_of(plist);
}

vd::Result<void, Code> verify_signature(const fs::path& bundle, std::string_view identifier, std::string_view team,
                                        std::string_view signing_key) {
  const fs::path dir = bundle / std::string(kSignatureDir);
  auto listing = vd::read_file(dir / "CodeResources", 64 << 20);
  auto signature_text = vd::read_file(dir / "CodeSignature", 1024);
  if (!listing || !signature_text) return fail(kFailed);
  auto signature = vd::base64_decode(vd::trim_white_space(*signature_text));
  if (!signature) return fail(kFailed);
  if (auto ok = verify_ed25519(signing_key, *listing, *signature); !ok) return fail(kFailed);

  auto resources = json::from_text<CodeResources>(*listing);
  if (!resources || resources->identifier != identifier || resources->team != team) return fail(kFailed);
  VD_TRY_ASSIGN(actual, scan(bundle));
  if (actual.size() != resources->files.size()) return fail(kFailed);
  for (const SignedFile& listed : resources->files) {
    auto found = actual.find(listed.path);
    if (found == actual.end()) return fail(kFailed);
    const SignedFile& f = found->second;
    if (listed.team != team || listed.identifier.empty()) return fail(kFailed);
    if (f.type != listed.type || f.mode != listed.mode || f.size != listed.size || f.sha256 != listed.sha256 ||
        f.target != listed.target)
      return fail(kFailed);
  }
  return {};
}

vd::Result<ElfInfo, Code> read_elf(const fs::path& executable) {
  auto content = vd::read_file(executable, 512 << 20);
  if (!content) return fail(kIo);
  const std::string& b = *content;
  if (b.size() < sizeof(Elf64_Ehdr) || b.compare(0, SELFMAG, ELFMAG) != 0 || b[EI_CLASS] != ELFCLASS64 ||
      b[EI_DATA] != ELFDATA2LSB)
    return fail(kMismatch);
  Elf64_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  ElfInfo info;
  switch (eh.e_machine) {
    case EM_X86_64: info.architecture = "x86_64"; break;
    case EM_AARCH64: info.architecture = "arm64"; break;
    default: info.architecture = "unknown-" + std::to_string(eh.e_machine);
  }
  info.position_independent = eh.e_type == ET_DYN;
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phoff > b.size() ||
      eh.e_phnum > (b.size() - eh.e_phoff) / sizeof(Elf64_Phdr))
    return fail(kMismatch);
  bool relro = false, bind_now = false;
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, b.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type == PT_GNU_STACK) info.non_executable_stack = (ph.p_flags & PF_X) == 0;
    if (ph.p_type == PT_GNU_RELRO) relro = true;
    if (ph.p_type == PT_DYNAMIC) {
      if (ph.p_offset > b.size() || ph.p_filesz > b.size() - ph.p_offset) return fail(kMismatch);
      for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= ph.p_filesz; off += sizeof(Elf64_Dyn)) {
        Elf64_Dyn dyn;
        std::memcpy(&dyn, b.data() + ph.p_offset + off, sizeof dyn);
        if (dyn.d_tag == DT_NULL) break;
        if (dyn.d_tag == DT_BIND_NOW) bind_now = true;
        if (dyn.d_tag == DT_FLAGS && (dyn.d_un.d_val & DF_BIND_NOW)) bind_now = true;
        if (dyn.d_tag == DT_FLAGS_1 && (dyn.d_un.d_val & DF_1_NOW)) bind_now = true;
      }
    }
  }
  info.full_relro = relro && bind_now;
  return info;
}

std::string system_version() { return gnu_get_libc_version(); }

vd::Result<void, Code> verify(const fs::path& bundle, const Release& release, const Target& target,
                              const VerifyOptions& options) {
  // 1. The running system must be at least the release's minimum.
  auto running = release::os_version(options.system_version.empty() ? system_version() : options.system_version);
  auto minimum = release::os_version(release.minimum_system_version);
  if (!running || !minimum) return fail(release::invalid());
  if (*running < *minimum) return fail(Code("update_os_unsupported"));

  // 2. Info.plist keys against the release.
  VD_TRY_ASSIGN(plist, read_plist(bundle));
  if (text_key(plist, "CFBundleIdentifier") != release.app_id ||
      text_key(plist, "ZozovezorEnvironment") != target.environment ||
      text_key(plist, "CFBundleShortVersionString") != release.version ||
      text_key(plist, "CFBundleVersion") != release.build ||
      text_key(plist, "LSMinimumSystemVersion") != release.minimum_system_version)
    return fail(kMismatch);

  // 3. Build identities of the application and its login items.
  const auto expected = release.build_info();
  VD_TRY_ASSIGN(own, identity_of(plist));
  if (release.identity) {
    if (!(own == expected)) return fail(kMismatch);
    for (auto item : kLoginItems) {
      VD_TRY_ASSIGN(nested, build_info(bundle / std::string(item)));
      if (!(nested == expected)) return fail(kMismatch);
    }
  } else if (own.identity || own.verification) {
    return fail(kMismatch);
  }

  // 4. The build label names a prefix of the release's revision.
  auto label = text_key(plist, "ViduzaDazoBuild");
  if (!label || label->find('-') == std::string::npos) return fail(kMismatch);
  std::string prefix = label->substr(label->find('-') + 1);
  if (prefix.size() < 8 || !release.revision.starts_with(prefix)) return fail(kMismatch);

  // 5. Every file signed, nothing extra, by the release's team for the release's application.
  std::string key = options.signing_key.empty() ? std::string(config::kBundleSigningKey) : options.signing_key;
  VD_TRY(verify_signature(bundle, release.app_id, release.team_id, key));

  // 9. The main executable is one name inside Contents/MacOS.
  auto executable = text_key(plist, "CFBundleExecutable");
  if (!executable || !safe_path(*executable) || executable->find('/') != std::string::npos) return fail(kMismatch);
  const fs::path main_program = bundle / "Contents/MacOS" / *executable;
  const fs::path engine = bundle / "Contents/Resources/viduza-dazo";

  // 7. Hardened executables: non-executable stack and full RELRO; the main program also
  // position-independent. The engine is linked at a fixed address on purpose (it starts for
  // every quick query and so has no load-time relocations to apply).
  const auto hardened = [](const fs::path& program, bool position_independent) -> vd::Result<ElfInfo, Code> {
    auto elf = read_elf(program);
    if (!elf) return fail(elf.error() == kIo ? kFailed : elf.error());
    if ((position_independent && !elf->position_independent) || !elf->non_executable_stack || !elf->full_relro)
      return fail(kFailed);
    return elf;
  };
  VD_TRY_ASSIGN(main_elf, hardened(main_program, true));
  VD_TRY(hardened(engine, false));

  // 6. The engine reports the release's build identity (it has passed the signature check above).
  if (release.identity) {
    vd::Subprocess p;
    p.argv = {engine.string(), "--build-info"};
    p.time_limit = std::chrono::seconds(120);
    p.kept_output_bytes = 1 << 16;
    auto run = p.run();
    if (!run) return fail(Code("update_tool_failed"));
    if (run->timed_out) return fail(Code("update_tool_timeout"));
    if (!run->succeeded()) return fail(kFailed);
    auto reported = json::from_text<vd::build_info::BuildInfo>(vd::trim_white_space(run->stdout_data));
    if (!reported || !(*reported == expected)) return fail(kMismatch);
  }

  // 10. The main executable is built for the release's architecture.
  if (main_elf.architecture != target.architecture) return fail(kMismatch);

  // 11. The speaker runtime matches the release: the description of a runtime downloaded later,
  // or, in a bundle that carries its runtime, that runtime's manifest (its files are among the
  // signed ones above).
  std::error_code ec;
  const fs::path bundled_manifest = bundle / "Contents/Resources/runtime/runtime-manifest.json";
  if (!fs::exists(bundle / "Contents/Resources/runtime-release.json", ec) &&
      fs::is_regular_file(bundled_manifest, ec)) {
    auto manifest = vd::read_file(bundled_manifest, kMaxPlistBytes);
    if (!manifest) return fail(kIo);
    if (vd::sha256_hex(*manifest) != release.runtime.sha256 || manifest->size() != release.runtime.bytes)
      return fail(kMismatch);
    return {};
  }
  VD_TRY_ASSIGN(runtime, read_json(bundle / "Contents/Resources/runtime-release.json", kIo, kMismatch));
  const json::Value* sha = runtime.find("sha256");
  const json::Value* bytes = runtime.find("bytes");
  const json::Value* url = runtime.find("url");
  if (!sha || !sha->is_string() || *sha->as_string() != release.runtime.sha256) return fail(kMismatch);
  if (!bytes || !bytes->as_u64() || *bytes->as_u64() != release.runtime.bytes) return fail(kMismatch);
  if (!url || !url->is_string() || !url->as_string()->starts_with(target.base_url + "/runtime/"))
    return fail(kMismatch);
  return {};
}

vd::Result<void, Code> require_newer(const fs::path& bundle, const vd::build_info::BuildInfo& candidate,
                                     std::string_view environment) {
  VD_TRY_ASSIGN(installed, build_info(bundle));
  VD_TRY_ASSIGN(update, vd::build_info::is_update_for(candidate, installed, environment));
  if (!update) return fail(Code("update_no_new_version"));
  return {};
}

}  // namespace bundle
}  // namespace desktop::desktop_update
