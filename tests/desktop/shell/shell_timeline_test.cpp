// The recording timeline in the real window: the real recorder records English speech from a
// private PulseAudio daemon, a range covering it is picked on the timeline of the new-transcription
// form, and the job started on the device ends as a conversation whose transcript holds the words.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "local_engine_home.hpp"
#include "shell_window.hpp"
#include "support/background_process.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"
#include "support/test_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using vd::shell_test::read;
using vd::shell_test::replace_all;
using vd::test::eventually;

constexpr std::uint64_t kMinute = 60'000;

// Picks START_MS to END_MS on the timeline of the new-transcription form, starts on this device and
// waits for the conversation.
constexpr const char* kPageScript = R"JS((async () => {
  const out = { errors: [], steps: [] };
  const bridge = window.__zozovezor;
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const shot = async (name) => { await settle(); return bridge.invoke("plugin:test|screenshot", { name }).then(() => true, (e) => String(e)); };
  const plainError = console.error.bind(console);
  console.error = (...args) => { out.errors.push(args.map((a) => String(a && a.stack ? a.stack : a)).join(" ").slice(0, 1500)); plainError(...args); };
  /*TRANSCRIBE_RANGE*/
  try {
    await transcribeRange(out, START_MS, END_MS, shot);
  } catch (e) {
    out.failure = String(e) + (e && e.stack ? "\n" + e.stack : "");
  }
  await bridge.invoke("plugin:test|done", { result: out });
})();)JS";

class ShellTimeline : public vd::shell_test::WindowHome {
 protected:
  std::vector<std::string> environment() const override {
    auto env = WindowHome::environment();
    env.push_back("PULSE_SERVER=" + server_->server());
    return env;
  }
  std::vector<std::string> recorder(const std::string& action) {
    return {engine().string(), "--config", (profile() / "settings.json").string(), "recorder", action};
  }

  std::unique_ptr<vd::test::PulseServer> server_;
};

TEST_F(ShellTimeline, RecordedSpeechPickedOnTheTimelineBecomesAConversation) {
  if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "tools missing";
  server_ = vd::test::PulseServer::start();
  ASSERT_TRUE(server_);

  // The bundle: the engine beside an on-device helper whose models count as prepared.
  vd::desktop_test::prepare_local_engine_home(home());
  fs::create_directories(resources());
  vd::test::build_runtime_release(resources());  // the speaker runtime, bundled in place
  fs::create_symlink(vd::desktop_test::local_engine(home()), engine());
  fs::create_symlink(home() / "engine" / "viduza-dazo-apple-models", resources() / "viduza-dazo-apple-models");
  // The device's recogniser takes a few seconds, so the running job shows in the window.
  {
    const fs::path helper = home() / "engine" / "viduza-dazo-apple-models";
    std::string script = read(helper);
    script.insert(script.find("exec "), "sleep 8\n");
    std::ofstream(helper, std::ios::trunc) << script;
  }
  vd::shell_test::make_runtime_dir(home());

  // A profile past its terms and setup that transcribes English and records the microphone.
  ASSERT_NO_FATAL_FAILURE(english_profile());
  const auto saved = run({engine().string(), "sources", "save", "--path", (profile() / "recording" / "sources.json").string(),
                          "--expected-revision", "0", "--sources-json",
                          R"([{"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}])"});
  ASSERT_EQ(saved.exit_code, 0) << saved.stdout_data << saved.stderr_data;

  const fs::path speech = home() / "speech.wav";
  ASSERT_TRUE(vd::test::PulseServer::speech_wav(vd::shell_test::kSpokenEnglish, speech, 24000, {"-v", "en-us", "-s", "130"}));

  // The recorder records from before a whole minute; the speech starts after it, and the range
  // ends at the next whole minute after the speech, once the recorder has finalised that audio.
  vd::test::BackgroundProcess recording(recorder("run"), environment(), std::chrono::minutes(25));
  ASSERT_TRUE(recording.started());
  ASSERT_TRUE(eventually([&] { return run(recorder("status")).stdout_data.rfind("state=Active ", 0) == 0; },
                         std::chrono::minutes(2), std::chrono::milliseconds(500)));
  const std::uint64_t start_ms = (vd::test::wall_clock_ms() / kMinute + 1) * kMinute;
  while (vd::test::wall_clock_ms() < start_ms + 2000) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(server_->play(speech, server_->default_sink()));
  const std::uint64_t end_ms = (vd::test::wall_clock_ms() / kMinute + 1) * kMinute;
  while (vd::test::wall_clock_ms() < end_ms + 2000) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(run(recorder("rotate")).exit_code, 0);

  const std::string script = replace_all(replace_all(vd::shell_test::with_transcribe_range(kPageScript), "START_MS", std::to_string(start_ms)),
                                         "END_MS", std::to_string(end_ms));
  const fs::path artefacts = vd::shell_test::artefacts_dir();
  for (const char* name : {"timeline", "progress", "finished"})
    fs::remove(artefacts / ("desktop-shell-timeline-" + std::string(name) + ".png"));
  const auto result = vd::shell_test::run_window({.program = VD_SELFTEST_BINARY,
                                                  .env = environment(),
                                                  .home = home(),
                                                  .page = script,
                                                  .screenshot = artefacts / "desktop-shell-timeline.png",
                                                  .limit = std::chrono::minutes(16),
                                                  .logs = {"desktop-state/recorder.log"}});
  (void)run(recorder("shutdown"));
  ASSERT_TRUE(result);
  const vd::json::Value& r = *result;
  SCOPED_TRACE(r.to_pretty());

  // The handles reached the recorded range, over the recorded speech's waveform.
  EXPECT_EQ(r.find("selection")->to_compact(), "[" + std::to_string(start_ms) + "," + std::to_string(end_ms) + "]");
  EXPECT_EQ(*r.find("waveform"), vd::json::Value(true));
  EXPECT_EQ(*r.find("location"), vd::json::Value("local"));
  EXPECT_EQ(*r.find("dialogClosed"), vd::json::Value(true));
  EXPECT_EQ(*r.find("progressSeen"), vd::json::Value(true));
  EXPECT_EQ(*r.find("finished"), vd::json::Value(true));

  // The conversation's transcript holds the spoken words.
  vd::shell_test::expect_heard_speech(*r.find("transcript")->as_string());

  // The run was made on the device.
  ASSERT_TRUE(r.find("run")->is_string());
  const std::string metadata = read(profile() / "data" / "runs" / *r.find("run")->as_string() / "metadata.json");
  EXPECT_NE(metadata.find(R"("transcription_provider": "apple")"), std::string::npos) << metadata;

  EXPECT_EQ(r.find("errors")->to_compact(), "[]");
  for (const char* name : {"timeline", "progress", "finished"}) {
    EXPECT_EQ(*r.find(std::string(name) + "Shot"), vd::json::Value(true)) << name;
    EXPECT_GT(read(artefacts / ("desktop-shell-timeline-" + std::string(name) + ".png")).size(), 24u) << name;
  }
}

}  // namespace
