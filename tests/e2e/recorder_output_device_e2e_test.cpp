// `recorder run` against a private sound server: changing the default sink with pactl adds a
// row to the recording index's output device history.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "engine_fixture.hpp"
#include "support/pulse_server.hpp"
#include "support/eventually.hpp"

namespace {

using vd::test::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecorderOutputDevice : public vd::e2e::Engine {
 protected:
  fs::path settings() const { return home() / "profile" / "settings.json"; }
  fs::path root() const { return home() / "profile" / "recording"; }

  // The uids of the history, oldest first; empty while the index does not exist yet.
  std::vector<std::string> history() const {
    if (!fs::exists(root() / "index.sqlite3")) return {};
    auto store = vd::adapters::SqliteRecordingStore::open_read_only(root());
    if (!store.ok()) return {};
    auto rows = store->connection().fetch_all(
        "SELECT coalesce(device_uid, '') FROM recording_default_output_history ORDER BY observed_at_unix_ms");
    std::vector<std::string> out;
    if (!rows.ok()) return out;
    for (const auto& row : *rows) out.push_back(*row.get_text(0));
    return out;
  }
};

TEST_F(RecorderOutputDevice, SettingTheDefaultSinkAddsAHistoryRow) {
  auto server = vd::test::PulseServer::start({{"vd_speakers", "vd_headset"}});
  ASSERT_TRUE(server);
  const auto init = run({"config", "initialize", "--root", (home() / "profile").string()});
  ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
  fs::create_directories(root());
  std::ofstream(root() / "sources.json")
      << R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
      << R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]})";

  const std::vector<std::string> pulse{"PULSE_SERVER=" + server->server()};
  vd::SubprocessResult recorder_result;
  std::thread recorder([&] {
    recorder_result = run({"recorder", "run", "--config", settings().string()}, pulse, 180s);
  });

  EXPECT_TRUE(eventually([&] { return history() == std::vector<std::string>{"vd_speakers"}; }))
      << testing::PrintToString(history());
  ASSERT_TRUE(server->pactl({"set-default-sink", "vd_headset"}));
  EXPECT_TRUE(eventually([&] { return history() == std::vector<std::string>{"vd_speakers", "vd_headset"}; }))
      << testing::PrintToString(history());

  bool stopped = false;
  for (int i = 0; i < 50 && !stopped; ++i) {
    stopped = run({"recorder", "shutdown", "--config", settings().string()}, pulse).exit_code == 0;
    if (!stopped) std::this_thread::sleep_for(200ms);
  }
  recorder.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(recorder_result.exit_code, 0) << recorder_result.stderr_data;
}

}  // namespace
