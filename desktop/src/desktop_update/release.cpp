#include "desktop_update/release.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <memory>
#include <system_error>

#include "desktop_api/desktop_api.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "desktop_update/config.hpp"

namespace desktop::desktop_update {

namespace json = vd::json;
using vd::fail;

const json::RecordDesc& json_describe(json::Tag<Artifact>) {
  static const auto d = json::record<Artifact>("Artifact", json::Unknown::Ignore, {
      json::field<&Artifact::url>("url"),
      json::field<&Artifact::sha256>("sha256"),
      json::field<&Artifact::bytes>("bytes"),
      json::field<&Artifact::format>("format"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Runtime>) {
  static const auto d = json::record<Runtime>("Runtime", json::Unknown::Ignore, {
      json::field<&Runtime::sha256>("sha256"),
      json::field<&Runtime::bytes>("bytes"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Release>) {
  static const auto d = json::record<Release>("Release", json::Unknown::Ignore, {
      json::field<&Release::schema_version>("schemaVersion"),
      json::field<&Release::environment>("environment"),
      json::field<&Release::app_id>("appId"),
      json::field<&Release::version>("version"),
      json::field<&Release::build>("build"),
      json::field<&Release::revision>("revision"),
      json::field<&Release::minimum_system_version>("minimumSystemVersion"),
      json::field<&Release::architecture>("architecture"),
      json::field<&Release::published_at>("publishedAt"),
      json::field<&Release::notes>("notes"),
      json::field<&Release::legal_version>("legalVersion"),
      json::field<&Release::team_id>("teamId"),
      json::field<&Release::artifact>("artifact"),
      json::field<&Release::runtime>("runtime"),
      json::field<&Release::verification>("verification", {.skip = json::Skip::IfAbsent}),
      json::field<&Release::identity>("identity", {.skip = json::Skip::IfAbsent}),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Envelope>) {
  static const auto d = json::record<Envelope>("Envelope", json::Unknown::Ignore, {
      json::field<&Envelope::payload>("payload"),
      json::field<&Envelope::signature>("signature"),
  });
  return d;
}

vd::build_info::BuildInfo Release::build_info() const {
  return {version, build, revision, verification, identity};
}

vd::Result<Target, Code> Target::with(std::string_view bundle_id, std::string base_url, std::string signing_key) {
  if (bundle_id == "com.vidazir.zozovezor.prd")
    return Target{std::string(bundle_id), "prd", "Zozovezor.app", "Zozovezor.zip", std::move(base_url),
                  std::move(signing_key), config::kTeamId, config::kArchitecture};
  if (bundle_id == "com.vuradizozez.viduza-dazo.desktop")
    return Target{std::string(bundle_id), "stg", "Zozovezor STG.app", "Zozovezor-STG.zip", std::move(base_url),
                  std::move(signing_key), config::kTeamId, config::kArchitecture};
  return fail(Code("update_unavailable"));
}

namespace {

bool built_with_updates(std::string_view bundle_id) {
  const bool production = bundle_id == "com.vidazir.zozovezor.prd";
  const std::string_view origin = production ? config::kPrdOrigin : config::kStgOrigin;
  const std::string_view key = production ? config::kPrdSigningKey : config::kStgSigningKey;
  return !origin.empty() && !key.empty() && !std::string_view(config::kBundleSigningKey).empty();
}

std::optional<std::string> variable(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

// "http://127.0.0.1:<port>" exactly.
bool loopback_origin(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return false;
  const std::string_view port = url.substr(prefix.size());
  uint32_t n = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), n);
  return !port.empty() && port.size() <= 5 && error == std::errc() && end == port.data() + port.size() && n > 0 &&
         n <= 65535 && port.front() != '0';
}

}  // namespace

vd::Result<Target, Code> Target::for_id(std::string_view bundle_id) {
  if (!built_with_updates(bundle_id)) return fail(Code("update_unavailable"));
  const bool production = bundle_id == "com.vidazir.zozovezor.prd";
  return with(bundle_id, production ? config::kPrdOrigin : config::kStgOrigin,
              production ? config::kPrdSigningKey : config::kStgSigningKey);
}

std::optional<LoopbackUpdates> loopback_updates(std::string_view bundle_id, const std::vector<std::string>& environment) {
  if (built_with_updates(bundle_id)) return std::nullopt;
  auto base = variable(environment, kUpdateBaseVariable);
  auto release_key = variable(environment, kUpdateReleaseKeyVariable);
  auto bundle_key = variable(environment, kUpdateBundleKeyVariable);
  if (!base || !loopback_origin(*base) || !release_key || release_key->empty() || !bundle_key || bundle_key->empty())
    return std::nullopt;
  auto target = Target::with(bundle_id, *base, *release_key);
  if (!target) return std::nullopt;
  return LoopbackUpdates{std::move(*target), std::move(*bundle_key)};
}

namespace {

constexpr unsigned char kSpkiHeader[12] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

bool has_null_at(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->is_null();
}

}  // namespace

vd::Result<void, Code> verify_ed25519(std::string_view key_b64, std::string_view message, std::string_view signature) {
  auto key = vd::base64_decode(key_b64);
  if (!key || key->size() != 44 || key->compare(0, 12, reinterpret_cast<const char*>(kSpkiHeader), 12) != 0)
    return fail(release::invalid());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data() + 12),
                                  32),
      &EVP_PKEY_free);
  if (!pkey) return fail(release::invalid());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return fail(release::invalid());
  if (signature.size() != 64 ||
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return fail(Code("update_invalid_signature"));
  return {};
}

namespace release {

Code invalid() { return Code(vd::build_info::kInvalidRelease); }

std::string_view platform_path() { return config::kPlatformPath; }

vd::Result<std::array<uint64_t, 3>, Code> os_version(std::string_view text) {
  const auto parts = vd::split_at(text, '.');
  if (parts.size() < 2 || parts.size() > 3) return fail(invalid());
  std::array<uint64_t, 3> out{};
  for (size_t i = 0; i < parts.size(); ++i) {
    // Decimal digits only (from_chars takes no sign or space for an unsigned number).
    const auto [end, error] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), out[i]);
    if (parts[i].empty() || error != std::errc() || end != parts[i].data() + parts[i].size()) return fail(invalid());
  }
  return out;
}

vd::Result<void, Code> validate(const Release& r, const Target& target) {
  if (auto v = vd::build_info::validate(r.build_info(), target.environment); !v) return fail(invalid());
  if (!vd::build_info::tuple(r.version)) return fail(invalid());
  if (!os_version(r.minimum_system_version)) return fail(invalid());
  if (r.schema_version != 1) return fail(invalid());
  if (r.environment != target.environment || r.app_id != target.bundle_id) return fail(invalid());
  if (r.architecture != target.architecture) return fail(invalid());
  if (target.team_id.size() != 10 || r.team_id != target.team_id) return fail(invalid());
  if (!vd::build_info::compare_build::parts(r.build)) return fail(invalid());
  if (!vd::is_lower_hex(r.revision, 40) || !vd::is_lower_hex(r.artifact.sha256, 64) ||
      !vd::is_lower_hex(r.runtime.sha256, 64))
    return fail(invalid());
  if (r.artifact.bytes < 1 || r.artifact.bytes > 314572800 || r.runtime.bytes == 0 || r.artifact.format != "zip")
    return fail(invalid());
  if (r.artifact.url != target.base_url + "/app/" + std::string(platform_path()) + "/" + r.artifact.sha256 +
                            "/" + target.archive_name)
    return fail(invalid());
  // The JSON reader has already checked the encoding.
  if (vd::count_scalar_values(r.notes).value_or(0) > 8000) return fail(invalid());
  if (r.published_at.empty() || r.published_at.size() > 64 || r.published_at.back() != 'Z') return fail(invalid());
  if (r.legal_version.size() != 10) return fail(invalid());
  return {};
}

vd::Result<Release, Code> verify(std::string_view bytes, const Target& target) {
  if (bytes.size() > kMaxEnvelopeBytes) return fail(invalid());
  auto envelope = json::from_text<Envelope>(bytes);
  if (!envelope) return fail(invalid());
  if (envelope->payload.size() > kMaxPayloadBytes) return fail(invalid());
  auto payload = vd::base64_decode(envelope->payload);
  if (!payload) return fail(invalid());
  auto signature = vd::base64_decode(envelope->signature);
  if (!signature) return fail(invalid());
  VD_TRY(verify_ed25519(target.signing_key, *payload, *signature));

  auto value = json::parse(*payload);
  if (!value || !value->is_object()) return fail(invalid());
  if (has_null_at(*value, "identity") || has_null_at(*value, "verification")) return fail(invalid());
  if (const json::Value* v = value->find("verification"); v && has_null_at(*v, "issue")) return fail(invalid());
  auto release = json::from_value<Release>(*value);
  if (!release) return fail(invalid());
  VD_TRY(validate(*release, target));
  return std::move(release).value();
}

}  // namespace release
}  // namespace desktop::desktop_update
