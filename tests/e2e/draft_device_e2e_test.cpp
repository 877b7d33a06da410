// Local drafts end to end: `recorder run` records a private PulseAudio daemon while drafts are
// switched on, and `draft watch` turns the recorded windows into drafts through the on-device
// helper: speech becomes a ready draft, recorded silence a silent one, a window whose chunk file
// is gone a missing one.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <fstream>
#include <thread>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/json.hpp"
#include "e2e/engine_fixture.hpp"
#include "support/background_process.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"

namespace {

namespace fs = std::filesystem;
using vd::test::eventually;

class DraftDevice : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "tools missing";
    server_ = vd::test::PulseServer::start();
    ASSERT_TRUE(server_);
    fs::create_directories(root());
    std::ofstream(root() / "sources.json")
        << R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
        << R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]})";
    std::ofstream(config()) << "VIDUZA_DAZO_RECORDING_ROOT=" << root().string() << "\n"
                            << "VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE=en\n";
  }

  std::vector<std::string> env() const {
    return {"HOME=" + home().string(), "PATH=/usr/bin:/bin", "PULSE_SERVER=" + server_->server(),
            "XDG_DATA_HOME=" + (home() / "data").string(), "XDG_STATE_HOME=" + (home() / "state").string(),
            "XDG_CONFIG_HOME=" + (home() / "config").string()};
  }
  vd::SubprocessResult engine(std::vector<std::string> args) {
    args.insert(args.end(), {"--config", config().string()});
    return run(std::move(args), {}, std::chrono::seconds(60));
  }
  vd::json::Value drafts() {
    const auto now = vd::test::wall_clock_ms();
    const auto r = engine({"draft", "list", "--from-unix-ms", std::to_string(now - 3'600'000), "--to-unix-ms",
                           std::to_string(now + 60'000)});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    auto v = vd::json::parse(r.stdout_data);
    return v.ok() ? *v : vd::json::Value();
  }
  // Ends the current epoch, finalizes the chunk that holds it, and opens the next epoch, so
  // that each epoch lies inside one chunk. Returns (before the switch off, before the switch on).
  // Chunks are dated by when their sound was made, a little before it reached the recorder, so
  // the rotation comes a second after the switch off and the switch on a second after it.
  std::pair<uint64_t, uint64_t> cut_epoch() {
    const uint64_t off = vd::test::wall_clock_ms();
    EXPECT_EQ(engine({"draft", "disable"}).exit_code, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(engine({"recorder", "rotate"}).exit_code, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t on = vd::test::wall_clock_ms();
    EXPECT_EQ(engine({"draft", "enable"}).exit_code, 0);
    return {off, on};
  }

  fs::path root() const { return home() / "r"; }
  fs::path config() const { return home() / "engine.env"; }
  std::unique_ptr<vd::test::PulseServer> server_;
};

std::string status_of(const vd::json::Value& item) { return *item.find("status")->as_string(); }

TEST_F(DraftDevice, RecordedWindowsBecomeReadySilentAndMissingDrafts) {
  vd::test::BackgroundProcess recorder({VD_ENGINE_BINARY, "recorder", "run", "--config", config().string()}, env());
  ASSERT_TRUE(recorder.started());
  ASSERT_TRUE(eventually([&] { return engine({"recorder", "status"}).stdout_data.rfind("state=Active ", 0) == 0; }));

  const auto enabled = engine({"draft", "enable"});
  ASSERT_EQ(enabled.exit_code, 0) << enabled.stderr_data;
  EXPECT_NE(enabled.stdout_data.find(R"("enabled":true)"), std::string::npos) << enabled.stdout_data;

  // Silence, then speech, then a stretch whose chunk file will be gone, each its own epoch.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const auto silent = cut_epoch();

  const fs::path speech = home() / "speech.wav";
  ASSERT_TRUE(vd::test::PulseServer::speech_wav("this is a test of the speech recognizer on this computer.", speech,
                                                24000, {"-v", "en-us", "-s", "130"}));
  ASSERT_TRUE(server_->play(speech, server_->default_sink()));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto spoken = cut_epoch();
  const uint64_t lost_from = vd::test::wall_clock_ms();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto lost = cut_epoch();
  {
    auto index = vd::adapters::SqliteRecordingStore::open_read_only(root());
    ASSERT_TRUE(index.ok());
    auto chunks = index->chunks_for_source_range(vd::domain::RecordingSource::microphone(), lost_from, lost.first);
    ASSERT_TRUE(chunks.ok());
    ASSERT_EQ(chunks->size(), 1u);
    fs::remove(root() / chunks->front().relative_path);
  }

  vd::test::BackgroundProcess worker({VD_ENGINE_BINARY, "draft", "watch", "--parent-pid", std::to_string(::getpid()), "--config",
                     config().string()},
                    env());
  ASSERT_TRUE(worker.started());
  // A second worker on the same recording root fails at once.
  ASSERT_TRUE(eventually([&] { return fs::exists(root() / ".local-draft.lock"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto second = engine({"draft", "watch", "--parent-pid", std::to_string(::getpid())});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_FALSE(second.stderr_data.empty());

  // Every window of the three epochs is worked off.
  vd::json::Value list;
  ASSERT_TRUE(eventually(
      [&] {
        list = drafts();
        const auto* items = list.find("items") ? list.find("items")->as_array() : nullptr;
        if (items == nullptr || items->empty()) return false;
        return std::none_of(items->begin(), items->end(),
                            [](const vd::json::Value& i) { return status_of(i) == "pending"; });
      },
      std::chrono::seconds(240), std::chrono::seconds(1)))
      << list.to_compact();

  std::map<std::string, std::string> by_epoch;  // "silent", "spoken", "lost" -> statuses seen
  std::string words;
  int64_t ready_id = 0;
  for (const auto& item : *list.find("items")->as_array()) {
    const uint64_t start = *item.find("start_ms")->as_u64();
    const std::string status = status_of(item);
    if (start >= lost.second) continue;  // the epoch still open
    const char* epoch = start < silent.second ? "silent" : start < spoken.second ? "spoken" : "lost";
    by_epoch[epoch] += status + " ";
    if (status == "ready") {
      ready_id = static_cast<int64_t>(*item.find("id")->as_u64());
      for (const auto& s : *item.find("segments")->as_array()) words += *s.find("text")->as_string() + " ";
    }
  }
  std::string chunk_rows;
  {
    auto index = vd::adapters::SqliteRecordingStore::open_read_only(root());
    auto all = index->chunks_for_source_range(vd::domain::RecordingSource::microphone(), 0, vd::test::wall_clock_ms());
    for (const auto& c : *all) {
      chunk_rows += std::to_string(c.start_unix_ms) + "-" + std::to_string(c.end_unix_ms) +
                    (c.silence_samples ? " silent " : " ") + c.relative_path.string() + "\n";
    }
    chunk_rows += "epochs " + std::to_string(silent.second) + " " + std::to_string(spoken.second) + " " +
                  std::to_string(lost.second);
  }
  EXPECT_NE(by_epoch["silent"].find("silence"), std::string::npos) << list.to_compact() << chunk_rows;
  EXPECT_NE(by_epoch["spoken"].find("ready"), std::string::npos) << list.to_compact();
  EXPECT_NE(by_epoch["lost"].find("missing"), std::string::npos) << list.to_compact();
  EXPECT_FALSE(words.empty());

  // The ready draft's audio comes back as WAV bytes and nothing else.
  ASSERT_NE(ready_id, 0);
  const auto audio = engine({"draft", "audio", std::to_string(ready_id)});
  EXPECT_EQ(audio.exit_code, 0) << audio.stderr_data;
  EXPECT_EQ(audio.stdout_data.rfind("RIFF", 0), 0u);

  // An interrupt stops the worker cleanly.
  worker.stop(SIGINT);
  ASSERT_TRUE(eventually([&] { return worker.done(); }));
  EXPECT_TRUE(worker.result().succeeded()) << worker.result().stderr_data;
}

}  // namespace
