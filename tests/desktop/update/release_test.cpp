#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace desktop::desktop_update {
namespace {

using namespace testing;
using vd::json::Value;

class ReleaseEnvelope : public ::testing::Test {
 protected:
  SigningKey key;
  SigningKey other;
  Target target = staging_target(key);

  std::string payload(const std::function<void(vd::json::Object&)>& edit = {}) {
    Value v = release_value(target);
    if (edit) edit(*v.as_object());
    return v.to_compact();
  }
  std::string code(std::string_view envelope_bytes) {
    auto r = release::verify(envelope_bytes, target);
    return r ? "ok" : r.error();
  }
};

TEST_F(ReleaseEnvelope, AcceptsASignedReleaseAndReadsIt) {
  auto r = release::verify(signed_envelope(key, payload()), target);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "2.1.0");
  EXPECT_EQ(r->artifact.bytes, 1000u);
  EXPECT_FALSE(r->identity);
  EXPECT_EQ(release::os_version(r->minimum_system_version).value(), (std::array<uint64_t, 3>{2, 31, 0}));
}

TEST_F(ReleaseEnvelope, SignatureFailures) {
  std::string p = payload();
  std::string sig = key.sign(p);
  std::string tampered = p;
  tampered[tampered.find("Fixes")] = 'f';
  EXPECT_EQ(code(envelope(tampered, sig)), "update_invalid_signature");
  EXPECT_EQ(code(signed_envelope(other, p)), "update_invalid_signature");
  // The signature is checked before anything is parsed: a signed non-JSON payload is a release defect.
  EXPECT_EQ(code(signed_envelope(key, "not json")), "update_invalid_release");
  EXPECT_EQ(code(envelope("not json", other.sign("not json"))), "update_invalid_signature");
  Target bad_key = target;
  bad_key.signing_key = vd::base64_encode(std::string(44, '\0'));
  EXPECT_EQ(release::verify(signed_envelope(key, p), bad_key).error(), "update_invalid_release");
}

TEST_F(ReleaseEnvelope, SizeLimits) {
  std::string base = signed_envelope(key, payload());
  // Whitespace after the object pads the envelope to exactly the limit and one byte beyond.
  std::string at_limit = base + std::string(release::kMaxEnvelopeBytes - base.size(), ' ');
  EXPECT_EQ(code(at_limit), "ok");
  EXPECT_EQ(code(at_limit + " "), "update_invalid_release");

  // A payload text over 24000 bytes is refused even when signed.
  std::string big = payload([](auto& o) { o["padding"] = Value(std::string(18000, 'x')); });
  EXPECT_GT(vd::base64_encode(big).size(), release::kMaxPayloadBytes);
  EXPECT_EQ(code(signed_envelope(key, big)), "update_invalid_release");
}

TEST_F(ReleaseEnvelope, MalformedEnvelopes) {
  std::string p = payload();
  std::string b64 = vd::base64_encode(p);
  std::string sig = vd::base64_encode(key.sign(p));
  auto env = [](std::string payload_text, std::string sig_text) {
    return "{\"payload\":\"" + payload_text + "\",\"signature\":\"" + sig_text + "\"}";
  };
  // Padding on a payload whose length is not a multiple of three.
  std::string odd = p + " ";
  if (odd.size() % 3 == 0) odd += " ";
  std::string odd_b64 = vd::base64_encode(odd);
  std::string odd_sig = vd::base64_encode(key.sign(odd));
  ASSERT_EQ(odd_b64.back(), '=');
  std::string unpadded = odd_b64.substr(0, odd_b64.find('='));
  // Non-zero unused bits in the last character before the padding.
  std::string loose = odd_b64;
  size_t last = loose.find('=') - 1;
  loose[last] = loose[last] == 'A' ? 'B' : static_cast<char>(loose[last] + 1);
  struct Case { const char* name; std::string bytes; };
  const Case cases[] = {
      {"missing padding", env(unpadded, odd_sig)},
      {"non-zero trailing bits", env(loose, odd_sig)},
      {"whitespace in base64", env(b64.substr(0, 8) + " " + b64.substr(8), sig)},
      {"missing signature", "{\"payload\":\"" + b64 + "\"}"},
      {"duplicated payload", "{\"payload\":\"" + b64 + "\",\"payload\":\"" + b64 + "\",\"signature\":\"" + sig + "\"}"},
      {"text after the object", env(b64, sig) + "x"},
      {"not an object", "[]"},
  };
  EXPECT_EQ(code(env(odd_b64, odd_sig)), "ok");
  for (const auto& c : cases) EXPECT_EQ(code(c.bytes), "update_invalid_release") << c.name;
}

TEST_F(ReleaseEnvelope, ReleaseRules) {
  using Edit = std::function<void(vd::json::Object&)>;
  auto url = [&](std::string tail) {
    return Value(target.base_url + "/app/" + std::string(release::platform_path()) + "/" + kArtifactSha + "/" + tail);
  };
  struct Case { const char* name; Edit edit; bool ok; };
  const std::vector<Case> cases = {
      {"null identity", [](auto& o) { o["identity"] = Value(); }, false},
      {"null verification", [](auto& o) { o["verification"] = Value(); }, false},
      {"null issue", [](auto& o) {
         o["verification"] = Value(vd::json::Object{{"build", Value(uint64_t{1})}, {"issue", Value()}}); }, false},
      {"production release for staging", [](auto& o) { o["environment"] = Value("prd"); }, false},
      {"other app", [](auto& o) { o["appId"] = Value("com.vidazir.zozovezor.prd"); }, false},
      {"other architecture", [](auto& o) { o["architecture"] = Value("riscv64"); }, false},
      {"other team", [](auto& o) { o["teamId"] = Value("OTHER12345"); }, false},
      {"url with trailing slash", [&](auto& o) {
         (*o["artifact"].as_object())["url"] = url(target.archive_name + "/"); }, false},
      {"url with upper-case hash", [&](auto& o) {
         std::string u = *(*o["artifact"].as_object())["url"].as_string();
         u.replace(u.find(kArtifactSha), 64, std::string(64, 'C'));
         (*o["artifact"].as_object())["url"] = Value(u); }, false},
      {"largest archive", [](auto& o) { (*o["artifact"].as_object())["bytes"] = Value(uint64_t{314572800}); }, true},
      {"archive too large", [](auto& o) { (*o["artifact"].as_object())["bytes"] = Value(uint64_t{314572801}); }, false},
      {"empty runtime", [](auto& o) { (*o["runtime"].as_object())["bytes"] = Value(uint64_t{0}); }, false},
      // Two-byte characters: 8000 three-byte ones cannot fit the payload limit.
      {"8000 characters of notes", [](auto& o) {
         std::string n; for (int i = 0; i < 8000; ++i) n += "\xc3\xa9"; o["notes"] = Value(n); }, true},
      {"8001 characters of notes", [](auto& o) { o["notes"] = Value(std::string(8001, 'n')); }, false},
      {"system version alone", [](auto& o) { o["minimumSystemVersion"] = Value("2"); }, false},
      {"system version of four parts", [](auto& o) { o["minimumSystemVersion"] = Value("2.31.1.0"); }, false},
      {"published without Z", [](auto& o) { o["publishedAt"] = Value("2026-12-01T10:00:00"); }, false},
      {"legal version length", [](auto& o) { o["legalVersion"] = Value("2026-11"); }, false},
      {"build as number", [](auto& o) { o["build"] = Value(uint64_t{15}); }, false},
      {"missing runtime", [](auto& o) { o.erase("runtime"); }, false},
      {"unknown keys ignored", [](auto& o) { o["channel"] = Value("beta"); }, true},
  };
  for (const auto& c : cases) EXPECT_EQ(code(signed_envelope(key, payload(c.edit))), c.ok ? "ok" : "update_invalid_release")
      << c.name;
}

TEST(ReleaseTargets, KnownIdentifiersOnly) {
  EXPECT_EQ(Target::with("com.vidazir.zozovezor.prd", "https://u.test", "k")->environment, "prd");
  EXPECT_EQ(Target::with("com.vuradizozez.viduza-dazo.desktop", "https://u.test", "k")->app_name, "Zozovezor STG.app");
  EXPECT_EQ(Target::with("com.vidazir.zozovezor.PRD", "https://u.test", "k").error(), "update_unavailable");
}

// A build without an update host and keys offers no updates; only a loopback host with both keys
// given in the environment stands in for them.
TEST(ReleaseTargets, ABuildWithoutUpdateSettingsHasNoneButALoopbackHost) {
  const std::string id = "com.vidazir.zozovezor.prd";
  if (Target::for_id(id)) GTEST_SKIP() << "this build has an update host";
  EXPECT_EQ(Target::for_id(id).error(), "update_unavailable");
  const auto env = [](const std::string& base, bool keys = true) {
    std::vector<std::string> e{std::string(kUpdateBaseVariable) + "=" + base};
    if (keys) {
      e.push_back(std::string(kUpdateReleaseKeyVariable) + "=release-key");
      e.push_back(std::string(kUpdateBundleKeyVariable) + "=bundle-key");
    }
    return e;
  };
  auto taken = loopback_updates(id, env("http://127.0.0.1:8080"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->target.base_url, "http://127.0.0.1:8080");
  EXPECT_EQ(taken->target.signing_key, "release-key");
  EXPECT_EQ(taken->bundle_key, "bundle-key");
  for (const char* base : {"http://127.0.0.1:8080/", "https://127.0.0.1:8080", "http://localhost:8080", "http://127.0.0.1",
                           "http://127.0.0.1:0", "http://127.0.0.1:99999", "http://127.0.0.1:80@host.test",
                           "http://127.0.0.2:8080", "https://updates.test"})
    EXPECT_FALSE(loopback_updates(id, env(base))) << base;
  EXPECT_FALSE(loopback_updates(id, env("http://127.0.0.1:8080", false)));
  EXPECT_FALSE(loopback_updates("com.vidazir.zozovezor.PRD", env("http://127.0.0.1:8080")));
}

}  // namespace
}  // namespace desktop::desktop_update
