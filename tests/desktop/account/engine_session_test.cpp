// The session the desktop stores is the one a separate engine process uses: after an e-mail
// sign-in through the desktop's command, the engine reads the keyring item and sends its token.

#include <fstream>

#include "desktop/account/account_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace vd::account_test {
namespace {

TEST_F(AccountTest, AnEngineProcessUsesTheSessionTheDesktopStored) {
  service_.route("POST", "/api/auth/sign-in/email-otp",
                 [](const test::ReceivedRequest&, httplib::Response& res) { reply_user(res, "tok-desktop"); });
  service_.route("POST", "/api/legal/acceptance", [](const test::ReceivedRequest& r, httplib::Response& res) {
    test::reply_json(res, 200, R"({"version":")" + field(r.body, "version") + "\"}");
  });
  // Whatever the engine asks of the cloud first is refused: only its credentials matter here.
  service_.route("GET", "/api/.*", [](const test::ReceivedRequest&, httplib::Response& res) {
    test::reply_json(res, 503, "{}");
  });
  service_.route("POST", "/api/speaker-summary.*", [](const test::ReceivedRequest&, httplib::Response& res) {
    test::reply_json(res, 503, "{}");
  });
  ASSERT_NE(ok("account_sign_in", R"({"email":"me@example.com","code":"123456"})").find("signed_in"),
            std::string::npos);

  // A storage with one saved conversation of a registered speaker, whose summary needs the cloud.
  const fs::path storage = dir_.path() / "s";
  fs::create_directories(storage / "speakers");
  fs::create_directories(storage / "runs" / "run-a");
  const auto wav = test::make_wav(std::vector<std::int16_t>(8000, 0), 8000);
  std::ofstream(storage / "speakers" / "alice.wav", std::ios::binary).write(
      reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  std::ofstream(storage / "runs" / "run-a" / "metadata.json") << R"({"title":"Planning","started_at_unix_ms":1741912200000})";
  std::ofstream(storage / "runs" / "run-a" / "transcript.jsonl")
      << R"({"source":"microphone","speaker_id":"alice","start_ms":1741912200000,"end_ms":1741912203000,"text":"we ship on friday"})"
      << "\n";
  const fs::path config = dir_.path() / "engine.env";
  std::ofstream(config) << "VIDUZA_DAZO_STORAGE_ROOT=" << storage.string() << "\n";

  const auto engine = [&](std::vector<std::string> args) {
    vd::Subprocess p;
    p.argv = {VD_ENGINE_BINARY, "--config", config.string(), "speaker", "summary"};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    p.env = {"HOME=" + dir_.path().string(), "PATH=/usr/bin:/bin",
             "DBUS_SESSION_BUS_ADDRESS=" + keyring_->bus_address(),
             "VIDUZA_DAZO_CLOUD_API_BASE=" + service_.base_url()};
    p.stdin_data = "";
    p.time_limit = std::chrono::seconds(120);
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->stdout_data + r->stderr_data : std::string();
  };
  engine({"enable"});
  const std::string out = engine({"update", "alice"});
  bool sent = false;
  for (const auto& r : service_.requests()) {
    if (r.path.starts_with("/api/speaker-summary")) {
      EXPECT_EQ(r.header("Authorization"), "Bearer tok-desktop") << r.path;
      sent = true;
    }
  }
  EXPECT_TRUE(sent) << out;
}

}  // namespace
}  // namespace vd::account_test
