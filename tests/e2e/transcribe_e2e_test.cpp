// The built engine's `transcribe` in a temporary profile: range checks, previews, the limit
// of three concurrent transcriptions, imported .m4a files made by ffmpeg, and the progress
// and job result files of a run.

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "e2e/engine_fixture.hpp"
#include "support/background_process.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/fake_openai.hpp"
#include "support/keyring_session.hpp"
#include "support/spoken_words.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;

vd::json::Value parse_line(const std::string& text) {
  auto v = vd::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : vd::json::Value();
}

const vd::json::Value& at(const vd::json::Value& v, std::string_view key) {
  static const vd::json::Value null;
  const vd::json::Value* found = v.find(key);
  return found ? *found : null;
}

std::string str(const vd::json::Value& v) { return v.as_string() ? *v.as_string() : std::string("<not a string>"); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void run_tool(std::vector<std::string> argv) {
  vd::Subprocess p{.argv = std::move(argv), .env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=/tmp"},
                   .time_limit = std::chrono::minutes(2)};
  auto r = p.run();
  ASSERT_TRUE(r.ok() && r->succeeded()) << (r.ok() ? r->stderr_data : r.error().text);
}

// Listens on the recorder's control socket of `root` as a running recorder does; connections
// wait in the backlog unanswered, which is enough for `transcribe` to find a recorder.
vd::UniqueFd listen_as_recorder(const fs::path& root) {
  fs::create_directories(root);
  vd::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (root / "recorder.sock").string();
  EXPECT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  EXPECT_EQ(::listen(fd.get(), 8), 0);
  return fd;
}

class Transcribe : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                            << "VIDUZA_DAZO_RECORDING_ROOT=" << root().string() << "\n";
    // A registered voice, so that a fixed speaker passes the settings check.
    fs::create_directories(home() / "a" / "speakers");
    fs::create_directories(home() / "s" / "speakers");
    std::ofstream(home() / "a" / "speakers" / "Me.wav") << "RIFF";
    std::ofstream(home() / "s" / "speakers" / "Me.embedding.json") << R"({"speaker_id":"Me","model":"m","vector":[1]})";
  }

  vd::SubprocessResult transcribe(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", config().string(), "transcribe"});
    return run(std::move(args), {}, std::chrono::seconds(120));
  }
  // The on-device path with one fixed speaker in English.
  static std::vector<std::string> device(std::vector<std::string> args) {
    for (const char* a : {"--processing-location", "local", "--transcription-language", "en",
                          "--microphone-fixed-speaker", "Me"})
      args.push_back(a);
    return args;
  }

  void create_index() { ASSERT_TRUE(vd::adapters::SqliteRecordingStore::open(root()).ok()); }
  // A finalized microphone chunk of two (or `seconds`) silent seconds, half a minute ago: the last
  // minute then holds recorded audio without speech.
  void record_silence_half_a_minute_ago(std::uint64_t seconds = 2) {
    auto store = vd::adapters::SqliteRecordingStore::open(root());
    ASSERT_TRUE(store.ok());
    const std::uint64_t start = vd::test::wall_clock_ms() - 30'000;
    ASSERT_TRUE(store->begin_session("silence", start - 1000).ok());
    const fs::path rel = fs::path("chunks") / "silence.wav";
    fs::create_directories(root() / "chunks");
    const auto bytes = vd::test::make_wav(std::vector<std::int16_t>(24'000 * seconds, 0));
    std::ofstream(root() / rel, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    vd::ports::StoredRecordingChunk chunk{"silence", "silence", vd::domain::RecordingSource::microphone(),
                                          rel, start, start + seconds * 1000, 24000, 1, 16, bytes.size(),
                                          std::nullopt};
    ASSERT_TRUE(store->persist_finalized_chunk(chunk).ok());
  }
  std::vector<fs::path> runs() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home() / "s" / "runs", ec)) out.push_back(e.path());
    return out;
  }

  fs::path root() const { return home() / "r"; }
  fs::path config() const { return home() / "engine.env"; }
};

TEST_F(Transcribe, RangeChecksComeFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string code;
    std::string message_start;
    int exit;
  };
  const Case cases[] = {
      {{"--last", "4h", "--json"}, "invalid_input",
       "recording range is too long to assemble safely: duration_ms=14400000 max_duration_ms=10800000", 2},
      {{"--from-unix-ms", "5000", "--to-unix-ms", "5000", "--json"}, "invalid_input", "start must be before end", 2},
      {{"--last", "2m", "--json", "--microphone-fixed-speaker", "Nobody"}, "invalid_settings",
       "Speaker is not registered: Nobody", 2},
      // No recording has ever been made: the preview has no index to read.
      {{"--last", "2m", "--json", "--dry-run"}, "recording_unavailable", "failed to open recording index", 1},
  };
  for (const Case& c : cases) {
    auto r = transcribe(c.args);
    EXPECT_EQ(r.exit_code, c.exit) << r.stdout_data << r.stderr_data;
    const auto v = parse_line(r.stdout_data);
    EXPECT_EQ(str(at(at(v, "error"), "code")), c.code);
    EXPECT_EQ(str(at(at(v, "error"), "message")).rfind(c.message_start, 0), 0u) << r.stdout_data;
  }
  // Text form: the message alone on standard error.
  auto text = transcribe({"--last", "4h"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.stdout_data, "");
  EXPECT_EQ(text.stderr_data.rfind("recording range is too long", 0), 0u);
  EXPECT_TRUE(runs().empty());
}

TEST_F(Transcribe, DryRunPreviewsInTextAndJsonAndSavesNothing) {
  create_index();
  const std::uint64_t to = vd::test::wall_clock_ms() - 60'000;
  const std::uint64_t from = to - 120'000;
  const std::vector<std::string> range{"--from-unix-ms", std::to_string(from), "--to-unix-ms", std::to_string(to),
                                       "--microphone-fixed-speaker", "Me", "--keyword", "budget"};
  auto args = range;
  args.insert(args.end(), {"--dry-run", "--json"});
  auto json = transcribe(args);
  ASSERT_EQ(json.exit_code, 0) << json.stdout_data << json.stderr_data;
  ASSERT_EQ(std::count(json.stdout_data.begin(), json.stdout_data.end(), '\n'), 1);
  const auto v = parse_line(json.stdout_data);
  EXPECT_EQ(str(at(v, "status")), "preview");
  EXPECT_EQ(at(v, "requires_execution_recheck"), vd::json::Value(true));
  EXPECT_EQ(*at(v, "from_unix_ms").as_u64(), from);
  EXPECT_EQ(at(v, "keywords").to_compact(), R"(["budget"])");
  EXPECT_EQ(at(v, "resolved_identification").to_compact(), R"({"applications":[],"microphone":null})");
  EXPECT_EQ(str(at(v, "transcription_language")), "ja");
  EXPECT_TRUE(at(v, "coverage").is_object());

  args = range;
  args.push_back("--dry-run");
  auto text = transcribe(args);
  ASSERT_EQ(text.exit_code, 0) << text.stderr_data;
  EXPECT_EQ(text.stdout_data,
            "Range: [" + std::to_string(from) + ", " + std::to_string(to) + ")\nSettings: " +
                at(v, "audio_input").to_compact() +
                "\nPipeline: separated\nKeywords: [\"budget\"]\nRecording coverage: incomplete (including open "
                "chunks)\nRecording coverage and API availability will be checked again during execution.\n");
  EXPECT_TRUE(runs().empty());
}

TEST_F(Transcribe, AFourthConcurrentTranscriptionIsRefusedAtOnce) {
  create_index();
  std::vector<vd::adapters::SqliteRecordingStore> holders;
  const std::uint64_t now = vd::test::wall_clock_ms();
  for (int i = 0; i < 3; ++i) {
    auto store = vd::adapters::SqliteRecordingStore::open(root());
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->acquire_transcription_slot("retro-other-" + std::to_string(i), now, now + 3'600'000).ok());
    holders.push_back(std::move(*store));
  }
  auto r = transcribe(device({"--last", "1m", "--json"}));
  EXPECT_EQ(r.exit_code, 1) << r.stdout_data << r.stderr_data;
  EXPECT_EQ(str(at(at(parse_line(r.stdout_data), "error"), "code")), "recording_unavailable");
  EXPECT_TRUE(runs().empty());

  // Once one slot is free the same command runs (and gives its slot back).
  record_silence_half_a_minute_ago();
  ASSERT_TRUE(holders.back().release_transcription_slot("retro-other-2").ok());
  auto again = transcribe(device({"--last", "1m", "--json"}));
  EXPECT_FALSE(at(parse_line(again.stdout_data), "run_id").is_null()) << again.stdout_data << again.stderr_data;
  auto check = vd::adapters::SqliteRecordingStore::open(root());
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->acquire_transcription_slot("retro-check", vd::test::wall_clock_ms(), vd::test::wall_clock_ms() + 1000).ok());
}

TEST_F(Transcribe, ProgressAndJobResultFilesNameTheRun) {
  create_index();
  record_silence_half_a_minute_ago();
  const fs::path progress = home() / "jobs" / "job-1.json";
  auto r = transcribe(device({"--last", "1m", "--json", "--progress-json", progress.string()}));
  const auto v = parse_line(r.stdout_data);
  const std::string run_id = str(at(v, "run_id"));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].filename().string(), run_id);
  EXPECT_EQ(str(at(v, "path")), runs()[0].string());

  const auto state = parse_line(read_text(progress));
  EXPECT_EQ(str(at(state, "run_id")), run_id);
  EXPECT_EQ(at(state, "sources_total"), vd::json::Value(std::uint64_t{1}));
  EXPECT_EQ(str(at(at(state, "processing"), "transcription_provider")), "apple");
  EXPECT_EQ(at(v, "progress"), state);

  const auto result = parse_line(read_text(home() / "jobs" / "job-1.result.json"));
  EXPECT_EQ(str(at(result, "run_id")), run_id);
  EXPECT_EQ(at(result, "exit_code"), vd::json::Value(std::uint64_t(r.exit_code)));

  // A progress path serves one job only.
  auto reused = transcribe(device({"--last", "1m", "--json", "--progress-json", progress.string()}));
  EXPECT_EQ(reused.exit_code, 1);
  EXPECT_NE(reused.stderr_data.find("Could not start persistent job"), std::string::npos);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Transcribe, ARangeInTheFutureSaysUntilWhenAndAnInterruptedWaitLeavesNothing) {
  create_index();
  const vd::UniqueFd recorder = listen_as_recorder(root());
  struct Case {
    const char* language;
    std::string waiting;    // the notice, up to the start time
    std::string cancelled;
  };
  // The command line speaks English whatever the display language.
  const std::string waiting =
      "Waiting until 2100-01-01 10:00:00 for the range to start; it is then transcribed as it is recorded, until "
      "2100-01-01 10:01:00. Press Ctrl-C to cancel before it starts; nothing is saved then.\n";
  const std::string cancelled = "Cancelled before the range started; nothing was saved.\n";
  const Case cases[] = {{"en", waiting, cancelled}, {"ja", waiting, cancelled}};
  const std::uint64_t from = 4102480800000;  // 2100-01-01T10:00:00Z
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const fs::path err = home() / (std::string("stderr-") + c.language);
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERR_FILE\"", VD_ENGINE_BINARY,
                                  "--config", config().string(), "transcribe"};
    for (const std::string& a : device({"--from-unix-ms", std::to_string(from), "--to-unix-ms",
                                        std::to_string(from + 60000)}))
      argv.push_back(a);
    vd::test::BackgroundProcess waiting(
        argv, {"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
               "XDG_CACHE_HOME=" + (home() / "cache").string(), "XDG_STATE_HOME=" + (home() / "state").string(),
               "XDG_CONFIG_HOME=" + (home() / "config").string(), "PATH=/usr/bin:/bin", "TZ=UTC",
               "ERR_FILE=" + err.string(), std::string("VIDUZA_DAZO_DISPLAY_LANGUAGE=") + c.language});
    ASSERT_TRUE(vd::test::eventually([&] { return read_text(err).find(c.waiting) != std::string::npos; }))
        << read_text(err);
    EXPECT_TRUE(runs().empty()) << "nothing exists while it waits";
    waiting.signal(SIGINT);
    const auto& r = waiting.finish();
    EXPECT_TRUE(r.exited) << "the wait ends by itself on Ctrl-C";
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_TRUE(read_text(err).ends_with(c.cancelled)) << read_text(err);
    EXPECT_TRUE(runs().empty());
    // The slot was given back: three others can still start.
    std::vector<vd::adapters::SqliteRecordingStore> holders;
    for (int i = 0; i < 3; ++i) {
      auto store = vd::adapters::SqliteRecordingStore::open(root());
      ASSERT_TRUE(store.ok());
      const std::string owner = "retro-check-" + std::to_string(i);
      EXPECT_TRUE(store->acquire_transcription_slot(owner, vd::test::wall_clock_ms(), vd::test::wall_clock_ms() + 60000).ok()) << i;
      holders.push_back(std::move(*store));
    }
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(holders[i].release_transcription_slot("retro-check-" + std::to_string(i)).ok());
  }
}

// A range that has not ended needs the recorder: without one it is refused at once with the
// words `recorder status` uses, and neither a run nor a held transcription slot is left.
TEST_F(Transcribe, ARangeNotYetEndedWithoutARecorderIsRefusedAtOnce) {
  create_index();
  const std::uint64_t now = vd::test::wall_clock_ms();
  const std::string refusal =
      "No recorder is running for this profile: start one with `zozovezor recorder run`, or start recording from "
      "the desktop app.";
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
      {4102480800000, 4102480860000},           // 2100-01-01T10:00:00Z, a minute long
      {now - 30'000, now + 10 * 60'000},        // started half a minute ago, ends in ten minutes
  };
  for (const auto& [from, to] : ranges) {
    SCOPED_TRACE(from);
    for (const bool json : {false, true}) {
      std::vector<std::string> args{"--from-unix-ms", std::to_string(from), "--to-unix-ms", std::to_string(to)};
      if (json) args.push_back("--json");
      const auto r = transcribe(device(args));
      EXPECT_EQ(r.exit_code, 1) << r.stderr_data;
      if (json) {
        const auto v = parse_line(r.stdout_data);
        EXPECT_EQ(str(at(at(v, "error"), "code")), "recording_unavailable") << r.stdout_data;
        EXPECT_EQ(str(at(at(v, "error"), "message")), refusal) << r.stdout_data;
      } else {
        EXPECT_EQ(r.stderr_data, refusal + "\n");
      }
      EXPECT_TRUE(runs().empty());
    }
  }
  // No slot is held: three transcriptions can still start.
  std::vector<vd::adapters::SqliteRecordingStore> holders;
  for (int i = 0; i < 3; ++i) {
    auto store = vd::adapters::SqliteRecordingStore::open(root());
    ASSERT_TRUE(store.ok());
    EXPECT_TRUE(store->acquire_transcription_slot("retro-check-" + std::to_string(i), now, now + 60000).ok()) << i;
    holders.push_back(std::move(*store));
  }
}

// An ended range with nothing recorded says so in the words the desktop matches, then gives the
// range in local time, as --from and --to take it.
TEST_F(Transcribe, AnEndedRangeWithNothingRecordedGivesItsLocalTimes) {
  create_index();
  auto args = device({"--from", "2026-03-01T10:00:00+09:00", "--to", "2026-03-01T10:05:30.250+09:00"});
  args.insert(args.begin(), {"--config", config().string(), "transcribe"});
  const auto r = run(args, {"TZ=Asia/Tokyo"}, std::chrono::seconds(120));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr_data,
            "No recorded audio is available for the range: start_unix_ms=1772326800000 end_unix_ms=1772327130250 "
            "(2026-03-01T10:00:00+09:00 to 2026-03-01T10:05:30.250+09:00). Nothing of the selected sources was "
            "recorded then; `zozovezor recorder status` shows what the recorder is doing.\n");
  EXPECT_TRUE(runs().empty());
}

// A disk that takes no more (here the file size limit) fails the run before its audio is saved:
// the failure names the range to transcribe again, and that command, once there is room, works.
TEST_F(Transcribe, ARunThatCouldNotSaveItsAudioNamesTheRangeThatTranscribesItAgain) {
  create_index();
  // Twenty seconds: 640 kB of audio to save, beyond the limit; the index stays well within it.
  record_silence_half_a_minute_ago(20);
  std::vector<std::string> args{"--config", config().string(), "transcribe"};
  for (const auto& a : device({"--last", "1m"})) args.push_back(a);
  const auto full = run_argv({"/bin/sh", "-c", "ulimit -f 400; exec \"$0\" \"$@\"", VD_ENGINE_BINARY}, args,
                             {"TZ=Asia/Tokyo"}, std::chrono::seconds(120));
  EXPECT_EQ(full.exit_code, 1) << full.stderr_data;
  EXPECT_NE(full.stderr_data.find("capture persistence failed: "), std::string::npos) << full.stderr_data;
  const std::string hint =
      "\nThis run could not save its audio, so `zozovezor transcript retry-failed` has nothing to transcribe again. "
      "The rolling recording still holds the range: once the disk has room, transcribe it again with the options of "
      "this run and `--from ";
  const auto at_hint = full.stderr_data.find(hint);
  ASSERT_NE(at_hint, std::string::npos) << full.stderr_data;
  std::istringstream named(full.stderr_data.substr(at_hint + hint.size()));
  std::string from, to_flag, to;
  named >> from >> to_flag >> to;
  ASSERT_EQ(to_flag, "--to") << full.stderr_data;
  ASSERT_TRUE(to.ends_with("+09:00`.")) << to;
  to.resize(to.size() - 2);
  EXPECT_TRUE(from.ends_with("+09:00")) << from;

  const auto retry = run({"--config", config().string(), "transcript", "retry-failed", runs().at(0).filename().string()},
                         {"TZ=Asia/Tokyo"});
  EXPECT_EQ(retry.exit_code, 1);
  EXPECT_NE(retry.stderr_data.find(hint + from + " --to " + to + "`.\n"), std::string::npos) << retry.stderr_data;

  auto again = transcribe(device({"--from", from, "--to", to, "--json"}));
  EXPECT_EQ(again.exit_code, 0) << again.stdout_data << again.stderr_data;
  EXPECT_EQ(str(at(parse_line(again.stdout_data), "status")), "completed") << again.stdout_data;
}

// A run that could not save its audio (a full disk) is not retried from it: `retry-failed` says
// so beside the reason and names what transcribes the range, or imports the file, again.
TEST_F(Transcribe, ARetryOfARunThatSavedNoAudioNamesWhatTranscribesItAgain) {
  // A run's files as a failed microphone source leaves them: no capture saved, the source's failure.
  const auto write_run = [&](const std::string& run_id, const std::string& origin, const std::string& failure) {
    const fs::path source = home() / "s" / "runs" / run_id / "sources" / "microphone";
    fs::create_directories(source / "captures");
    std::ofstream(source / "source.json") << R"("microphone")";
    std::ofstream(source / "metadata.json") << R"({"capture_duration_ms":480000,"capture_overlap_ms":15000})";
    std::ofstream(source.parent_path().parent_path() / "metadata.json")
        << R"({"mode":"mixed","origin":)" << origin
        << R"(,"source_outcomes":[{"source":"microphone","status":"failed","started_at_unix_ms":1798366877470,)"
        << R"("transcription_failure_count":0,"error_message":")" << failure << R"("}],)"
        << R"("started_at_unix_ms":1798366877468,"title":null,"summary":null,"outline":[]})";
  };
  const std::string persistence =
      "capture persistence failed: failed to write audio file: write: /a/capture-000001.wav: No space left on device";
  const std::string range =
      R"({"type":"recording_range","start_unix_ms":1798366814389,"end_unix_ms":1798366874000,"recording_chunk_ids":[]})";
  struct Case {
    std::string run_id;
    std::string origin;
    std::string again;
  };
  const Case cases[] = {
      {"20261227T102117_468+0000-1-0", range,
       "The rolling recording still holds the range: once the disk has room, transcribe it again with the options of "
       "this run and `--from 2026-12-27T19:20:14.389+09:00 --to 2026-12-27T19:21:14+09:00`."},
      {"20261227T102117_468+0000-2-0",
       R"({"type":"audio_file","path":"/home/u/meeting.m4a","recorded_at_unix_ms":1797670800000})",
       "Once the disk has room, import the file again with the options of this run and `--audio-file "
       "/home/u/meeting.m4a --recorded-at 2026-12-19T18:00:00+09:00`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run_id);
    write_run(c.run_id, c.origin, persistence);
    const auto r = run({"--config", config().string(), "transcript", "retry-failed", c.run_id}, {"TZ=Asia/Tokyo"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, persistence +
                                 "\nThis run could not save its audio, so `zozovezor transcript retry-failed` has "
                                 "nothing to transcribe again. " + c.again + "\n");
  }
  // A run that failed otherwise is told only why.
  write_run("20261227T102117_468+0000-3-0", range, "recording failed: the device went away");
  const auto r = run({"--config", config().string(), "transcript", "retry-failed", "20261227T102117_468+0000-3-0"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr_data, "recording failed: the device went away\n");
}

class TranscribeFile : public Transcribe {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/espeak-ng")) return;
    media_ = new vd::test::TempDir();
    const fs::path speech = *media_ / "speech.wav";
    run_tool({"/usr/bin/espeak-ng", "-v", "en", "-w", speech.string(),
              "The quarterly review starts at nine. Please bring the budget figures."});
    run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", speech.string(), "-c:a", "aac", "-b:a", "96k",
              (*media_ / "aac.m4a").string()});
    run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", speech.string(), "-ac", "2", "-ar", "44100",
              "-c:a", "alac", (*media_ / "alac.m4a").string()});
    run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "anullsrc=r=24000:cl=mono", "-t", "4", "-c:a", "aac", (*media_ / "silence.m4a").string()});
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override {
    if (media_ == nullptr) GTEST_SKIP() << "ffmpeg or espeak-ng missing";
    Transcribe::SetUp();
  }
  static fs::path media(const std::string& name) { return *media_ / name; }
  static inline vd::test::TempDir* media_ = nullptr;
};

TEST_F(TranscribeFile, PreviewGivesTheFilesSpan) {
  auto r = transcribe(device({"--audio-file", media("aac.m4a").string(), "--recorded-at",
                              "2026-03-01T10:00:00+09:00", "--dry-run", "--json"}));
  ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
  const auto v = parse_line(r.stdout_data);
  EXPECT_EQ(str(at(v, "status")), "preview");
  EXPECT_EQ(*at(v, "from_unix_ms").as_u64(), 1772326800000u);
  const std::uint64_t duration = *at(v, "duration_ms").as_u64();
  EXPECT_GT(duration, 2000u);
  EXPECT_EQ(*at(v, "to_unix_ms").as_u64(), 1772326800000u + duration);
  EXPECT_TRUE(runs().empty());
}

TEST_F(TranscribeFile, AacAndAlacFilesBecomeRuns) {
  for (const char* name : {"aac.m4a", "alac.m4a"}) {
    auto r = transcribe(device({"--audio-file", media(name).string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                                "--json"}));
    const auto v = parse_line(r.stdout_data);
    ASSERT_FALSE(at(v, "run_id").is_null()) << name << r.stdout_data << r.stderr_data;
    EXPECT_EQ(str(at(v, "status")), "completed") << r.stdout_data << r.stderr_data;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(at(at(v, "progress"), "sources_total"), vd::json::Value(std::uint64_t{1}));
    const auto metadata = parse_line(read_text(fs::path(str(at(v, "path"))) / "metadata.json"));
    EXPECT_EQ(str(at(metadata, "mode")), "single");
    // No summary on the device here, said in the user's terms.
    EXPECT_EQ(str(at(at(metadata, "title_generation"), "error_message")),
              "local_summary_unavailable: On-device summaries are not available on this computer: no on-device "
              "language model is installed here. Summaries run with your own API key or Zozovezor cloud processing.");
    EXPECT_EQ(str(at(at(metadata, "origin"), "type")), "audio_file");
    EXPECT_EQ(str(at(at(metadata, "origin"), "path")), media(name).string());
    EXPECT_EQ(at(metadata, "started_at_unix_ms"), vd::json::Value(std::uint64_t{1772326800000}));
    // The imported speech, transcribed on the device, lies inside the file's span.
    std::ifstream transcript(str(at(v, "transcript_path")));
    std::string line;
    int segments = 0;
    while (std::getline(transcript, line)) {
      const auto segment = parse_line(line);
      EXPECT_EQ(str(at(segment, "source")), "file");
      EXPECT_GE(*at(segment, "start_ms").as_u64(), 1772326800000u);
      ++segments;
    }
    EXPECT_GT(segments, 0) << name;
  }
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(TranscribeFile, ARunWithoutSpeechCompletesSaysSoAndOpens) {
  auto r = transcribe(device({"--audio-file", media("silence.m4a").string(), "--recorded-at",
                              "2026-03-01T10:00:00+09:00"}));
  ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
  EXPECT_NE(r.stderr_data.find("completed: run="), std::string::npos) << r.stderr_data;
  EXPECT_NE(r.stderr_data.find("no speech was recognized in this range; the conversation has no text\n"),
            std::string::npos)
      << r.stderr_data;
  ASSERT_EQ(runs().size(), 1u);
  const std::string run_id = runs()[0].filename().string();
  // Nothing to summarize is no failed summary.
  const auto metadata = parse_line(read_text(runs()[0] / "metadata.json"));
  EXPECT_EQ(str(at(at(metadata, "title_generation"), "method")), "no_speech");

  auto list = run({"--config", config().string(), "transcript", "list", "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.stderr_data;
  const auto entries = parse_line(list.stdout_data);
  ASSERT_NE(at(entries, "entries").as_array(), nullptr) << list.stdout_data;
  ASSERT_EQ(at(entries, "entries").as_array()->size(), 1u) << list.stdout_data;
  const auto& entry = at(entries, "entries").as_array()->front();
  EXPECT_EQ(str(at(entry, "status")), "completed") << list.stdout_data;
  EXPECT_TRUE(at(entry, "summary_error").is_null()) << list.stdout_data;

  for (const char* format : {"text", "jsonl"}) {
    auto show = run({"--config", config().string(), "transcript", "show", run_id, "--format", format});
    EXPECT_EQ(show.exit_code, 0) << format << ": " << show.stdout_data << show.stderr_data;
    EXPECT_EQ(show.stdout_data, "") << format;
    EXPECT_EQ(show.stderr_data, "this conversation has no transcribed speech\n") << format;
  }
}

TEST_F(TranscribeFile, OwnKeyRecognitionThroughTheOpenAiFake) {
  vd::test::FakeOpenAi openai;
  openai.answer_transcription(200, R"({"text":"please bring the budget figures"})");
  std::ofstream(config(), std::ios::app) << "VIDUZA_DAZO_PROCESSING_MODE=byok\n";
  auto args = std::vector<std::string>{"--config", config().string(), "transcribe", "--audio-file",
                                       media("aac.m4a").string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
                                       "--transcription-language", "en", "--microphone-fixed-speaker", "Me", "--json"};
  const std::vector<std::string> env{"OPENAI_API_KEY=sk-test", "VIDUZA_DAZO_OPENAI_BASE_URL=" + openai.base_url()};
  auto r = run(args, env, std::chrono::seconds(120));
  const auto v = parse_line(r.stdout_data);
  EXPECT_EQ(str(at(v, "status")), "completed") << r.stdout_data << r.stderr_data;
  EXPECT_EQ(openai.transcription_requests().size(), 1u);
  EXPECT_NE(read_text(str(at(v, "transcript_path"))).find("please bring the budget figures"), std::string::npos);

  // A service error ends the run: the run is saved and reported failed with the cause.
  openai.answer_transcription(500, R"({"error":{"message":"boom"}})");
  auto failed = run(args, env, std::chrono::seconds(120));
  EXPECT_EQ(failed.exit_code, 1);
  const auto f = parse_line(failed.stdout_data);
  EXPECT_EQ(str(at(f, "status")), "failed") << failed.stdout_data;
  EXPECT_EQ(str(at(at(f, "error"), "message")).rfind("transcription failed: transcription api returned 500", 0), 0u)
      << failed.stdout_data;
  EXPECT_FALSE(at(f, "run_id").is_null());

  // The saved run keeps that cause: listed as failed, and inspected with the failed part's error.
  const std::vector<std::string> library{"--config", config().string(), "transcript"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), library.begin(), library.end());
    return run(args, env);
  };
  auto inspected = with({"inspect", str(at(f, "run_id")), "--json"});
  ASSERT_EQ(inspected.exit_code, 0) << inspected.stderr_data;
  const auto entry = at(parse_line(inspected.stdout_data), "entry");
  EXPECT_EQ(str(at(entry, "status")), "failed") << inspected.stdout_data;
  const auto& failure = at(entry, "transcription_failure");
  EXPECT_EQ(at(failure, "failed"), vd::json::Value(std::uint64_t{1})) << inspected.stdout_data;
  const auto* captures = at(failure, "captures").as_array();
  ASSERT_TRUE(captures != nullptr && captures->size() == 1u) << inspected.stdout_data;
  EXPECT_EQ(str(at((*captures)[0], "error")), "transcription api returned 500: OpenAI rejected the BYOK request");
  auto listed = with({"list", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.stderr_data;
  const auto list = parse_line(listed.stdout_data);
  const auto* entries = at(list, "entries").as_array();
  ASSERT_NE(entries, nullptr);
  const auto failed_entry = std::find_if(entries->begin(), entries->end(), [&](const vd::json::Value& e) {
    return str(at(e, "run_id")) == str(at(f, "run_id"));
  });
  ASSERT_NE(failed_entry, entries->end()) << listed.stdout_data;
  EXPECT_EQ(str(at(*failed_entry, "status")), "failed") << listed.stdout_data;
  EXPECT_EQ(at(at(*failed_entry, "transcription_failure"), "failed"), vd::json::Value(std::uint64_t{1}));
}

// An import with the user's OpenAI key whose on-device timing recognizer needs half the
// audio's length: the first capture's pass is stopped once it shows the recognizer cannot keep
// pace, and no other capture asks it; every capture keeps the service's bounds
// ("speech_timing_unavailable") and the run completes. The engine runs from a bundle whose
// helper is that slow fake.
TEST_F(TranscribeFile, AnOnDeviceRecognizerSlowerThanTheAudioIsAskedOnce) {
  const fs::path bundle = home() / "Zozovezor.app" / "Contents";
  fs::create_directories(bundle / "Resources");
  fs::create_directories(bundle / "Frameworks");
  const fs::path engine = bundle / "Resources" / "viduza-dazo";
  fs::copy_file(VD_ENGINE_BINARY, engine);
  for (const char* module : {"libvd-ffmpeg.so", "libvd-curl.so"})
    fs::copy_file(fs::path(VD_BINARY_DIR) / "Frameworks" / module, bundle / "Frameworks" / module);
  // Each pass is counted by the shell before the recognizer starts: a pass the engine stops
  // while the interpreter is still starting (a busy machine) was asked all the same.
  const fs::path passes = home() / "helper-passes.txt";
  const fs::path lengths = home() / "helper-lengths.txt";
  const fs::path helper = bundle / "Resources" / "viduza-dazo-apple-models";
  const fs::path recognizer = home() / "slow-recognizer.py";
  std::ofstream(helper) << "#!/bin/sh\n"
                           "echo asked >> '" << passes.string() << "'\n"
                           "exec /usr/bin/python3 '" << recognizer.string() << "' \"$@\"\n";
  fs::permissions(helper, fs::perms::owner_all);
  std::ofstream(recognizer) << "import json, sys, time, wave\n"
                               "request = json.load(open(sys.argv[1]))\n"
                               "audio = wave.open(request['audio_path'])\n"
                               "seconds = audio.getnframes() / audio.getframerate()\n"
                               "open('" << lengths.string() << "', 'a').write('%.3f\\n' % seconds)\n"
                               "time.sleep(seconds / 2)\n"
                               "json.dump({'text': 'please', 'segments': [[0, 400, 'please']]}, open(sys.argv[2], 'w'))\n";

  const fs::path speech = home() / "long.wav";
  const fs::path m4a = home() / "long.m4a";
  run_tool({"/usr/bin/espeak-ng", "-v", "en", "-s", "120", "-w", speech.string(),
            "The quarterly review starts at nine. Please bring the budget figures. We will discuss hiring, the "
            "launch plan and the office move, and then we will close with questions."});
  run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", speech.string(), "-c:a", "aac", "-b:a", "96k",
            m4a.string()});
  vd::test::FakeOpenAi openai;
  openai.answer_transcription(200, R"({"text":"please bring the budget figures"})");
  std::ofstream(config(), std::ios::app) << "VIDUZA_DAZO_PROCESSING_MODE=byok\n"
                                         << "VIDUZA_DAZO_CAPTURE_DURATION_SECONDS=4\n"
                                         << "VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS=1\n";
  auto r = run_argv({engine.string()},
                    {"--config", config().string(), "transcribe", "--audio-file", m4a.string(), "--recorded-at",
                     "2026-03-01T10:00:00+09:00", "--transcription-language", "en", "--microphone-fixed-speaker", "Me",
                     "--json"},
                    {"OPENAI_API_KEY=sk-test", "VIDUZA_DAZO_OPENAI_BASE_URL=" + openai.base_url()},
                    std::chrono::seconds(120));
  const auto v = parse_line(r.stdout_data);
  EXPECT_EQ(str(at(v, "status")), "completed") << r.stdout_data << r.stderr_data;
  const std::size_t captures = openai.transcription_requests().size();
  ASSERT_GE(captures, 3u) << "the file must give at least three captures";
  // One pass, of the file's opening measured while it was decoded (its length is known once
  // the recognizer got that far); every capture went without.
  EXPECT_EQ(read_text(passes), "asked\n");
  std::istringstream lines(fs::exists(lengths) ? read_text(lengths) : std::string());
  std::vector<double> heard;
  for (double seconds = 0; lines >> seconds;) heard.push_back(seconds);
  EXPECT_LE(heard.size(), 1u);
  for (double seconds : heard) EXPECT_LE(seconds, 8.5);
  std::size_t unavailable = 0;
  for (std::size_t at = r.stderr_data.find("speech_timing_unavailable"); at != std::string::npos;
       at = r.stderr_data.find("speech_timing_unavailable", at + 1))
    ++unavailable;
  EXPECT_EQ(unavailable, captures) << r.stderr_data;
}

TEST_F(TranscribeFile, AFileThatIsNoM4aOrIsMissingIsRefused) {
  const std::string missing = (home() / "meeting" / "mistyped.m4a").string();
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {(home() / "engine.env").string(), "external audio must be an .m4a file (AAC / Apple Lossless)"},
      // The path the user typed is named, not only the system's "No such file or directory".
      {missing, "open audio file " + missing + ": No such file or directory (os error 2)"},
      // So is a file of another kind named .m4a, with what the reader found.
      {(home() / "notes.m4a").string(),
       (home() / "notes.m4a").string() + " is not M4A audio: it cannot be read as an MPEG-4 file (moov atom not "
                                         "found). Choose an M4A file with AAC or Apple Lossless audio."},
  };
  std::ofstream(home() / "notes.m4a") << "shopping list\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = transcribe(device({"--audio-file", c.path, "--recorded-at", "2026-03-01T10:00:00+09:00", "--json"}));
    EXPECT_EQ(r.exit_code, 2);
    const auto error = at(parse_line(r.stdout_data), "error");
    EXPECT_EQ(str(at(error, "code")), "invalid_audio_file");
    EXPECT_EQ(str(at(error, "message")), c.message);
    EXPECT_TRUE(runs().empty());
  }
}

// The profile's processing is the cloud's (as after a setup that chose "This computer", which
// only the desktop's own runs carry): a plain `transcribe` that would need a sign-in nobody has
// says so, names the way to run on this computer, and saves no run.
TEST_F(TranscribeFile, CloudProcessingWithoutASignInFailsBeforeARunExists) {
  const std::string instead =
      " Sign in from the desktop app (Settings > Account), or transcribe on this computer with "
      "--processing-location local.";
  struct Case {
    bool keyring;
    std::string message;
  };
  const Case cases[] = {
      {true, "asr_login_required: this run uses Zozovezor cloud processing, which needs a signed-in account, and no "
             "one is signed in on this computer." + instead},
      {false, "asr_login_required: this run uses Zozovezor cloud processing, which needs a signed-in account, and no "
              "one can be signed in here: no Secret Service is reachable on the session bus (is a keyring such as "
              "gnome-keyring running?)." + instead},
  };
  // The account service is a build setting: the loopback address stands for a build that has one
  // (nothing listens there; the check ends before any request).
  const std::string account_service = "VIDUZA_DAZO_CLOUD_API_BASE=http://127.0.0.1:9";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyring ? "empty keyring" : "no keyring");
    auto keyring = vd::test::KeyringSession::start(c.keyring);
    ASSERT_TRUE(keyring);
    for (bool json : {true, false}) {
      std::vector<std::string> args{"--config", config().string(), "transcribe", "--audio-file",
                                    media("aac.m4a").string(), "--recorded-at", "2026-03-01T10:00:00+09:00"};
      if (json) args.push_back("--json");
      auto r = run(args, {"DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address(), account_service},
                   std::chrono::seconds(120));
      EXPECT_EQ(r.exit_code, 1);
      if (json) {
        const auto v = parse_line(r.stdout_data);
        EXPECT_EQ(str(at(v, "status")), "failed") << r.stdout_data;
        EXPECT_TRUE(at(v, "run_id").is_null()) << r.stdout_data;
        EXPECT_EQ(str(at(at(v, "error"), "message")), c.message);
      } else {
        EXPECT_TRUE(r.stderr_data.ends_with("\n" + c.message + "\n")) << r.stderr_data;
      }
      EXPECT_TRUE(runs().empty());
    }
  }
}

// A build without an account service cannot use the product's cloud at all: a plain `transcribe`
// says so, names the roads that work, and saves no run.
TEST_F(TranscribeFile, CloudProcessingInABuildWithoutAnAccountServiceFailsBeforeARunExists) {
  auto r = run({"--config", config().string(), "transcribe", "--audio-file", media("aac.m4a").string(),
                "--recorded-at", "2026-03-01T10:00:00+09:00", "--json"},
               {"VIDUZA_DAZO_CLOUD_API_BASE="}, std::chrono::seconds(120));
  if (r.exit_code == 0 || str(at(at(parse_line(r.stdout_data), "error"), "message")).find("asr_login_required") == 0)
    GTEST_SKIP() << "this build has an account service";
  EXPECT_EQ(r.exit_code, 1);
  const auto v = parse_line(r.stdout_data);
  EXPECT_TRUE(at(v, "run_id").is_null()) << r.stdout_data;
  EXPECT_EQ(str(at(at(v, "error"), "message")),
            "asr_unavailable: this run uses Zozovezor cloud processing, which this build cannot reach: no account "
            "service is configured in this build. Transcribe on this computer with --processing-location local, or "
            "use your own API keys (processing mode byok).");
  EXPECT_TRUE(runs().empty());
}

// `doctor` gives the same reason and remedy as `transcribe` where the cloud cannot be used, not
// the bare error code, and the remedy works as printed for the settings in effect: a profile's
// setting command with its root, or the key of a development dotenv file.
TEST_F(Transcribe, DoctorExplainsAnUnreachableCloudAsTranscribeDoesWithARemedyThatWorks) {
  const fs::path profile = home() / "my profile";
  ASSERT_EQ(run({"config", "initialize", "--root", profile.string()}).exit_code, 0);
  for (const fs::path& settings : {config(), profile / "settings.json"}) {
    SCOPED_TRACE(settings.string());
    auto doctor = [&] { return run({"--config", settings.string(), "doctor"}, {"VIDUZA_DAZO_CLOUD_API_BASE="}); };
    const auto r = doctor();
    const auto line = r.stdout_data.find("[fail] diarization_credentials: ");
    ASSERT_NE(line, std::string::npos) << r.stdout_data;
    if (r.stdout_data.find("asr_login_required", line) != std::string::npos)
      GTEST_SKIP() << "this build has an account service";
    EXPECT_EQ(r.exit_code, 1);
    const bool dotenv = settings == config();
    const std::string remedy =
        dotenv ? "VIDUZA_DAZO_PROCESSING_LOCATION=local in " + settings.string()
               : "`zozovezor config set-processing-location --root '" + profile.string() + "' local`";
    EXPECT_NE(r.stdout_data.find("[fail] diarization_credentials: asr_unavailable: this profile uses Zozovezor cloud "
                                 "processing, which this build cannot reach: no account service is configured in this "
                                 "build. Process on this computer with " +
                                 remedy + ", or use your own API keys (processing mode byok).\n"),
              std::string::npos)
        << r.stdout_data;
    // As printed: the line in the dotenv file, or the command through a shell.
    if (dotenv) {
      std::ofstream(settings, std::ios::app) << "VIDUZA_DAZO_PROCESSING_LOCATION=local\n";
    } else {
      const std::string command = remedy.substr(1, remedy.size() - 2);
      const auto applied = run_argv({"/bin/sh", "-c", "z() { \"$0\" \"$@\"; }; " + std::string("z") +
                                                          command.substr(std::string("zozovezor").size()),
                                     VD_ENGINE_BINARY},
                                    {}, {}, std::chrono::seconds(30));
      EXPECT_EQ(applied.exit_code, 0) << applied.stderr_data;
    }
    const auto after = doctor();
    EXPECT_EQ(after.stdout_data.find("diarization_credentials"), std::string::npos) << after.stdout_data;
  }
}

// The engine loads FFmpeg's libraries only for an import, through its FFmpeg module found in the
// bundle's Contents/Frameworks: without it an import fails with its own error naming what is
// missing, and everything else still works.
TEST_F(TranscribeFile, ImportNeedsTheFfmpegModuleOnlyWhenItRuns) {
  const fs::path bundle = home() / "Zozovezor.app" / "Contents";
  fs::create_directories(bundle / "Resources");
  fs::create_directories(bundle / "Frameworks");
  const fs::path engine = bundle / "Resources" / "viduza-dazo";
  fs::copy_file(VD_ENGINE_BINARY, engine);
  auto preview = [&] {
    return run_argv({engine.string()},
                    device({"--config", config().string(), "transcribe", "--audio-file", media("aac.m4a").string(),
                            "--recorded-at", "2026-03-01T10:00:00+09:00", "--dry-run", "--json"}),
                    {}, std::chrono::seconds(120));
  };

  const auto missing = preview();
  EXPECT_NE(missing.exit_code, 0);
  const auto error = at(parse_line(missing.stdout_data), "error");
  EXPECT_EQ(str(at(error, "message")).rfind("FFmpeg libraries are not available: ", 0), 0u) << missing.stdout_data;
  EXPECT_NE(str(at(error, "message")).find("libvd-ffmpeg.so"), std::string::npos) << missing.stdout_data;
  EXPECT_EQ(run_argv({engine.string()}, {"--version"}, {}, std::chrono::seconds(30)).exit_code, 0);

  fs::copy_file(fs::path(VD_BINARY_DIR) / "Frameworks" / "libvd-ffmpeg.so", bundle / "Frameworks" / "libvd-ffmpeg.so");
  const auto found = preview();
  ASSERT_EQ(found.exit_code, 0) << found.stdout_data << found.stderr_data;
  EXPECT_EQ(str(at(parse_line(found.stdout_data), "status")), "preview");
}

// The programs that start often link none of the libraries that only some commands need.
TEST(ProgramLinks, NoLibraryThatOnlySomeCommandsNeed) {
  vd::Subprocess p{.argv = {"/usr/bin/readelf", "-d", VD_ENGINE_BINARY}, .env = {"LC_ALL=C"},
                   .time_limit = std::chrono::seconds(60)};
  auto r = p.run();
  ASSERT_TRUE(r.ok() && r->succeeded());
  EXPECT_NE(r->stdout_data.find("(NEEDED)"), std::string::npos);
  for (const char* lib : {"libavformat", "libavcodec", "libswresample", "libavutil", "libsecret", "libgio", "libglib",
                          "libcurl", "libpulse", "libarchive", "libdw"}) {
    EXPECT_EQ(r->stdout_data.find(std::string("[") + lib), std::string::npos) << lib;
  }
}

std::vector<std::string> words_in(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A fixed speaker's import recognised with the user's key by a service that hears exactly the
// words of each clip, cut into 12-second captures that overlap by 4 seconds: every request is
// one speech range (sentences less than two seconds apart) with the per-turn instruction, the
// captures inside a long silence send nothing, and every word reaches the transcript once,
// also where a sentence crosses from one capture into the next. The file is Apple Lossless at
// 16 kHz, so the engine's decoded samples are the ones the service looks clips up in.
TEST_F(TranscribeFile, AFixedSpeakerSendsEachSpeechRangeOnceAndEveryWordArrivesOnce) {
  constexpr std::uint32_t kRate = 16000;
  struct Line {
    std::uint64_t pause_ms;  // silence before the sentence
    const char* text;
  };
  const Line lines[] = {
      {400, "the quarterly review starts at nine in the small room"},
      {2600, "please bring the budget figures for the launch"},
      {500, "we will discuss hiring and the office move"},
      {3000, "the speech recognizer hears every word only once"},
      {2500, "questions come at the end of the meeting"},
      {30000, "after a long silence the second part begins"},
      {2400, "thank you all for coming today and see you soon"},
  };
  std::vector<std::int16_t> samples;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> sentences;
  std::vector<std::size_t> group_of_sentence;
  std::size_t group = 0;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    const fs::path raw = home() / ("line" + std::to_string(i) + ".wav");
    const fs::path at16 = home() / ("line" + std::to_string(i) + "-16k.wav");
    run_tool({"/usr/bin/espeak-ng", "-v", "en", "-w", raw.string(), lines[i].text});
    run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", raw.string(), "-ar", "16000", "-ac", "1",
              "-c:a", "pcm_s16le", at16.string()});
    const auto spoken = vd::test::wav_samples(read_text(at16));
    ASSERT_TRUE(spoken.has_value());
    // The sentence is its speech: espeak's quiet lead-in and tail are left out.
    const auto loud = [](std::int16_t x) { return x > 300 || x < -300; };
    const auto first = std::find_if(spoken->begin(), spoken->end(), loud);
    const auto last = std::find_if(spoken->rbegin(), spoken->rend(), loud).base();
    ASSERT_LT(first, last);
    samples.insert(samples.end(), lines[i].pause_ms * kRate / 1000, 0);
    const std::uint64_t start = samples.size() * 1000 / kRate;
    samples.insert(samples.end(), first, last);
    sentences.emplace_back(start, samples.size() * 1000 / kRate, lines[i].text);
    if (i > 0 && lines[i].pause_ms >= 2000) ++group;
    group_of_sentence.push_back(group);
  }
  samples.insert(samples.end(), kRate, 0);
  const fs::path wav = home() / "meeting.wav";
  const fs::path m4a = home() / "meeting.m4a";
  {
    const auto bytes = vd::test::make_wav(samples, kRate);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "alac", m4a.string()});

  const auto words = vd::test::words_of_sentences(sentences);
  vd::test::SpokenWords service(samples, kRate, words);
  vd::test::FakeOpenAi openai;
  service.serve(openai);
  std::ofstream(config(), std::ios::app) << "VIDUZA_DAZO_PROCESSING_MODE=byok\n"
                                         << "VIDUZA_DAZO_CAPTURE_DURATION_SECONDS=12\n"
                                         << "VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS=4\n";
  auto r = run({"--config", config().string(), "transcribe", "--audio-file", m4a.string(), "--recorded-at",
                "2026-03-01T10:00:00+09:00", "--transcription-language", "ja", "--microphone-fixed-speaker", "Me",
                "--json"},
               {"OPENAI_API_KEY=sk-test", "VIDUZA_DAZO_OPENAI_BASE_URL=" + openai.base_url()},
               std::chrono::seconds(300));
  const auto v = parse_line(r.stdout_data);
  ASSERT_EQ(str(at(v, "status")), "completed") << r.stdout_data << r.stderr_data;

  // Each request: one speech range, heard in the file, with the instruction for single turns.
  std::string trace;
  for (const auto& clip : service.heard())
    trace += std::to_string(clip.start_ms) + "-" + std::to_string(clip.end_ms) + " " + clip.text + "\n";
  const auto requests = openai.transcription_requests();
  ASSERT_GT(requests.size(), 5u) << trace;
  for (const auto& request : requests) {
    ASSERT_FALSE(request.form.empty());
    EXPECT_EQ(request.form.back().name, "prompt");
  }
  for (const auto& clip : service.heard()) {
    ASSERT_TRUE(clip.located && !clip.text.empty()) << "a clip without speech was sent:\n" << trace;
    std::set<std::size_t> groups;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      const auto [start, end, text] = sentences[i];
      if (start < clip.end_ms && clip.start_ms < end) groups.insert(group_of_sentence[i]);
    }
    EXPECT_EQ(groups.size(), 1u) << "a clip spans a pause of two seconds or more: " << clip.start_ms << "-"
                                 << clip.end_ms << "\n" << trace;
  }
  // No capture of the long silence asked anything: no clip lies inside it.
  const std::uint64_t silence_from = std::get<1>(sentences[4]);
  const std::uint64_t silence_to = std::get<0>(sentences[5]);
  for (const auto& clip : service.heard()) EXPECT_FALSE(clip.start_ms >= silence_from && clip.end_ms <= silence_to);

  // The transcript holds every word once, in order (a segment may end inside a word: the text
  // read across segments is compared, spaces aside).
  std::string expected;
  for (const auto& w : words) expected += w.text;
  std::string got;
  std::string transcript;
  std::ifstream lines_in(str(at(v, "transcript_path")));
  for (std::string line; std::getline(lines_in, line);) {
    const std::string text = str(at(parse_line(line), "text"));
    transcript += text + " | ";
    for (const auto& w : words_in(text)) got += w;
  }
  EXPECT_EQ(got, expected) << "transcript: " << transcript << "\nclips:\n" << trace;
}

}  // namespace
