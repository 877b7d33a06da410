// Recorder control, recorded sources, coverage, waveforms and previews through the probe,
// against the real recorder on a private PulseAudio daemon with a null sink.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "probe_fixture.hpp"
#include "support/background_process.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;
using vd::test::eventually;

class ProbeRecorder : public vd::desktop_test::Probe {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "pulseaudio missing";
    server_ = vd::test::PulseServer::start();
    ASSERT_TRUE(server_);
    fs::create_directories(root());
    std::ofstream(root() / "sources.json")
        << R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
        << R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]})";
    std::ofstream(config()) << "VIDUZA_DAZO_RECORDING_ROOT=" << root().string() << "\n";
    // An unmanaged connection: the engine inherits the probe's environment, sound server included.
    fs::create_directories(state());
    std::ofstream(state() / "connection.json") << R"({"managed":false,"cli_path":")" << VD_ENGINE_BINARY
                                               << R"(","config_path":")" << config().string() << R"("})";
  }

  std::vector<std::string> env() const { return {"PULSE_SERVER=" + server_->server()}; }
  std::vector<std::string> engine_env() const {
    return {"HOME=" + home().string(), "PATH=/usr/bin:/bin", "PULSE_SERVER=" + server_->server(),
            "XDG_DATA_HOME=" + (home() / "data").string(), "XDG_STATE_HOME=" + (home() / "state").string(),
            "XDG_CONFIG_HOME=" + (home() / "config").string()};
  }
  std::string state_of(const Value& status) {
    const Value* s = status.find("status");
    const Value* st = s != nullptr ? s->find("state") : nullptr;
    return st != nullptr && st->is_string() ? *st->as_string() : "";
  }
  // The microphone's entry in a status answer, or null.
  static const Value* microphone(const Value& status) {
    const Value* s = status.find("status");
    const Value* sources = s != nullptr ? s->find("sources") : nullptr;
    if (sources == nullptr || !sources->is_array()) return nullptr;
    for (const Value& entry : *sources->as_array()) {
      const Value* source = entry.find("source");
      const Value* name = source != nullptr ? source->find("source") : nullptr;
      if (name != nullptr && name->is_string() && *name->as_string() == "microphone") return &entry;
    }
    return nullptr;
  }
  // Whether the microphone's capture delivers audio.
  static bool capturing(const Value& status) {
    const Value* entry = microphone(status);
    const Value* state = entry != nullptr ? entry->find("state") : nullptr;
    const Value* kind = state != nullptr ? state->find("kind") : nullptr;
    return kind != nullptr && kind->is_string() && *kind->as_string() == "active";
  }
  // The end of the microphone's last finalized chunk; 0 before the first.
  static std::uint64_t finalized_until(const Value& status) {
    const Value* entry = microphone(status);
    const Value* end = entry != nullptr ? entry->find("latest_finalized_unix_ms") : nullptr;
    return end != nullptr && end->as_u64() != nullptr ? *end->as_u64() : 0;
  }
  Value control(const std::string& action) { return ok("recorder_control", R"({"action":")" + action + "\"}", env()); }
  // The status while the recorder may not answer yet: null until it does.
  Value status_if_answering() {
    const auto r = probe("recorder_control", R"({"action":"status"})", env());
    if (r.exit_code != 0) return Value();
    auto v = vd::json::parse(r.stdout_data);
    return v.ok() ? *v : Value();
  }

  fs::path root() const { return home() / "r"; }
  fs::path config() const { return home() / "engine.env"; }
  std::unique_ptr<vd::test::PulseServer> server_;
};

TEST_F(ProbeRecorder, PauseResumeAndTheRecordedRange) {
  // No recorder yet: the engine's refusal.
  EXPECT_EQ(failure("recorder_control", R"({"action":"status"})", env()).rfind("CLI failed: ", 0), 0u);

  const std::uint64_t from = vd::test::wall_clock_ms();
  vd::test::BackgroundProcess recorder({VD_ENGINE_BINARY, "--dotenv-path", config().string(), "recorder", "run"}, engine_env());
  ASSERT_TRUE(recorder.started());
  // Until its control socket is bound the recorder refuses, as above.
  ASSERT_TRUE(eventually([&] { return state_of(status_if_answering()) == "active"; }, std::chrono::seconds(120),
                         std::chrono::milliseconds(500)));

  EXPECT_EQ(state_of(control("pause")), "paused");
  ASSERT_TRUE(eventually([&] { return state_of(control("status")) == "paused"; }, std::chrono::seconds(60)));
  control("resume");
  // The resumed session's capture delivers audio; its chunk is then cut by a rotation.
  Value resumed;
  ASSERT_TRUE(eventually(
      [&] {
        resumed = control("status");
        return state_of(resumed) == "active" && capturing(resumed);
      },
      std::chrono::seconds(60), std::chrono::milliseconds(200)));
  const std::uint64_t before_cut = finalized_until(resumed);
  vd::Subprocess rotate{.argv = {VD_ENGINE_BINARY, "--dotenv-path", config().string(), "recorder", "rotate"},
                        .env = engine_env(), .time_limit = std::chrono::seconds(60)};
  ASSERT_EQ(rotate.run()->exit_code, 0);
  std::uint64_t cut = 0;
  ASSERT_TRUE(eventually(
      [&] {
        cut = finalized_until(control("status"));
        return cut > before_cut;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(200)));
  const std::uint64_t to = std::max(vd::test::wall_clock_ms(), cut);

  const std::string span = R"("startMs":)" + std::to_string(from) + R"(,"endMs":)" + std::to_string(to);
  const Value recorded = ok("recorded_sources", "{" + span + "}", env());
  EXPECT_NE(vd::json::to_compact(recorded).find("microphone"), std::string::npos) << vd::json::to_compact(recorded);
  const std::string request = R"({"request":{"input":{"kind":"recording","start_ms":)" + std::to_string(from) +
                              R"(,"end_ms":)" + std::to_string(to) +
                              R"(},"settings":{"pipeline":"default","keywords":[],"microphone":{"mode":"plain"},"applications":[]}}})";
  const Value coverage = ok("coverage", request, env());
  EXPECT_FALSE(coverage.is_null());
  const Value waveforms = ok("recording_waveforms", "{" + span + R"(,"sources":["microphone"]})", env());
  EXPECT_FALSE(waveforms.is_null());
  EXPECT_TRUE(fs::is_directory(state() / "waveforms"));

  // The chunk the rotation finalized, with its bounds around an instant inside it.
  const std::uint64_t at = cut - 1;
  const Value preview = ok("recording_preview", R"({"source":"microphone","atMs":)" + std::to_string(at) + "}", env());
  ASSERT_TRUE(preview.find("bytes") != nullptr && preview.find("bytes")->is_array());
  EXPECT_GT(preview.find("bytes")->as_array()->size(), 44u);
  EXPECT_LE(*preview.find("start_ms")->as_u64(), at);
  EXPECT_GT(*preview.find("end_ms")->as_u64(), at);
  {
    std::ofstream out(home() / "preview.wav", std::ios::binary);
    for (const Value& b : *preview.find("bytes")->as_array()) out.put(static_cast<char>(*b.as_u64()));
  }
  if (fs::exists("/usr/bin/sox")) {
    vd::Subprocess sox{.argv = {"/usr/bin/sox", "--i", (home() / "preview.wav").string()},
                       .time_limit = std::chrono::seconds(30)};
    const auto info = sox.run();
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->exit_code, 0) << info->stderr_data;
  }

  // Shutting down an unmanaged recorder goes through the engine.
  const auto down = probe("recorder_control", R"({"action":"shutdown"})", env());
  EXPECT_TRUE(down.exit_code == 0 || down.stderr_data.rfind("CLI failed: ", 0) == 0) << down.stderr_data;
}

}  // namespace
