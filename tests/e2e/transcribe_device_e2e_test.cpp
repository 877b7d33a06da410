// `transcribe` on the device path end to end: the built engine's `recorder run` records
// espeak-ng speech played into a private PulseAudio daemon, and a later `transcribe --last`
// turns the recorded minutes into a saved run through the on-device helper.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/json.hpp"
#include "e2e/engine_fixture.hpp"
#include "support/background_process.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"

namespace {

namespace fs = std::filesystem;
using vd::test::eventually;

// The voice and pace of the sentences played to the recorder.
const std::vector<std::string> kDeviceSpeechVoice = {"-v", "en-us", "-s", "130"};

vd::json::Value parse(const std::string& text) {
  auto v = vd::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : vd::json::Value();
}
const vd::json::Value& at(const vd::json::Value& v, std::string_view key) {
  static const vd::json::Value null;
  const vd::json::Value* found = v.find(key);
  return found ? *found : null;
}
std::string str(const vd::json::Value& v) { return v.as_string() ? *v.as_string() : std::string(); }

class DeviceTranscribe : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/pulseaudio")) GTEST_SKIP() << "tools missing";
    server_ = vd::test::PulseServer::start();
    ASSERT_TRUE(server_);
    fs::create_directories(root());
    std::ofstream(root() / "sources.json")
        << R"({"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[)"
        << R"({"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]})";
    write_config(false);
    fs::create_directories(home() / "a" / "speakers");
    fs::create_directories(home() / "s" / "speakers");
    std::ofstream(home() / "a" / "speakers" / "Me.wav") << "RIFF";
    std::ofstream(home() / "s" / "speakers" / "Me.embedding.json") << R"({"speaker_id":"Me","model":"m","vector":[1]})";
  }

  // The engine's settings; `compressed`: new audio is stored as Ogg Opus.
  void write_config(bool compressed) {
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                            << "VIDUZA_DAZO_RECORDING_ROOT=" << root().string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED=" << (compressed ? "1" : "0") << "\n";
  }

  std::unique_ptr<vd::test::BackgroundProcess> start_recorder() {
    std::vector<std::string> env{"HOME=" + home().string(), "PATH=/usr/bin:/bin", "PULSE_SERVER=" + server_->server(),
                                 "XDG_DATA_HOME=" + (home() / "data").string(),
                                 "XDG_STATE_HOME=" + (home() / "state").string(),
                                 "XDG_CONFIG_HOME=" + (home() / "config").string()};
    return std::make_unique<vd::test::BackgroundProcess>(
        std::vector<std::string>{VD_ENGINE_BINARY, "recorder", "run", "--config", config().string()}, env);
  }
  bool active() {
    return eventually([&] {
      return run({"recorder", "status", "--config", config().string()}).stdout_data.rfind("state=Active ", 0) == 0;
    });
  }
  vd::SubprocessResult engine(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", config().string()});
    return run(std::move(args), {}, std::chrono::seconds(240));
  }
  static std::vector<std::string> device(const std::vector<std::string>& args) {
    std::vector<std::string> out{"transcribe", "--json", "--processing-location", "local", "--transcription-language",
                                 "en", "--microphone-fixed-speaker", "Me"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }

  fs::path root() const { return home() / "r"; }
  fs::path config() const { return home() / "engine.env"; }
  std::unique_ptr<vd::test::PulseServer> server_;
};

TEST_F(DeviceTranscribe, RecordedSpeechBecomesASavedRun) {
  auto recorder = start_recorder();
  ASSERT_TRUE(active());
  const fs::path speech = home() / "speech.wav";
  ASSERT_TRUE(vd::test::PulseServer::speech_wav(
      "this is a test of the speech recognizer on this computer. we will finish the budget before the meeting.",
      speech, 24000, kDeviceSpeechVoice));
  ASSERT_TRUE(server_->play(speech, server_->default_sink()));

  const fs::path progress = home() / "jobs" / "job.json";
  auto r = engine(device({"--last", "2m", "--generation-language", "en", "--title", "Budget review", "--progress-json",
                          progress.string()}));
  ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
  const auto v = parse(r.stdout_data);
  EXPECT_EQ(str(at(v, "status")), "completed");
  const std::string run_id = str(at(v, "run_id"));
  const fs::path run_dir = str(at(v, "path"));

  // The transcript: the fixed speaker's recognised words at increasing wall-clock times
  // inside the last two minutes.
  std::ifstream lines(str(at(v, "transcript_path")));
  std::string line;
  std::uint64_t previous = 0;
  std::string words;
  int segments = 0;
  const std::uint64_t now = vd::test::wall_clock_ms();
  while (std::getline(lines, line)) {
    const auto segment = parse(line);
    EXPECT_EQ(str(at(segment, "speaker_id")), "Me");
    const std::uint64_t start = *at(segment, "start_ms").as_u64();
    EXPECT_GE(start, previous);
    EXPECT_GT(start, now - 200'000);
    EXPECT_LT(start, *at(segment, "end_ms").as_u64());
    previous = start;
    words += " " + str(at(segment, "text"));
    ++segments;
  }
  ASSERT_GT(segments, 0);
  // Synthetic speech through a sound server is hard going for the recognizer, more so on a
  // loaded machine: ask for a few of the spoken words, not for all of them.
  const std::vector<std::string> spoken{"this", "is",   "a",      "test",   "the",    "speech",  "recognizer", "on",
                                        "computer", "we", "will", "finish", "budget", "before", "meeting"};
  const auto recognised = std::count_if(spoken.begin(), spoken.end(), [&](const std::string& w) {
    return (" " + words + " ").find(" " + w + " ") != std::string::npos;
  });
  EXPECT_GE(recognised, 3) << words;

  // The run's metadata: the range origin with the leased chunks, the title and how the
  // generated texts fared.
  std::ifstream meta_in(run_dir / "metadata.json");
  const auto metadata = parse(std::string(std::istreambuf_iterator<char>(meta_in), {}));
  EXPECT_EQ(str(at(at(metadata, "origin"), "type")), "recording_range");
  EXPECT_FALSE(at(at(metadata, "origin"), "recording_chunk_ids").as_array()->empty());
  EXPECT_EQ(str(at(metadata, "display_title")), "Budget review");
  EXPECT_EQ(str(at(metadata, "mode")), "mixed");
  EXPECT_FALSE(str(at(at(metadata, "title_generation"), "method")).empty());
  EXPECT_EQ(str(at(at(parse([&] {
                            std::ifstream in(progress);
                            return std::string(std::istreambuf_iterator<char>(in), {});
                          }()),
                          "processing"),
                   "transcription_provider")),
            "apple");

  // summary.md follows the saved run; no on-device language model exists here, so the title
  // generation is recorded as not generated and the display title heads the page.
  std::ifstream summary_in(run_dir / "summary.md");
  const std::string summary(std::istreambuf_iterator<char>(summary_in), {});
  EXPECT_EQ(summary.rfind("# Budget review\n", 0), 0u) << summary;
  EXPECT_EQ(str(at(at(metadata, "title_generation"), "method")), "not_generated");
  EXPECT_EQ(str(at(at(metadata, "title_generation"), "language")), "en");

  // The library finds it.
  const auto list = engine({"transcript", "list", "--json"});
  EXPECT_EQ(list.exit_code, 0) << list.stderr_data;
  EXPECT_NE(list.stdout_data.find(run_id), std::string::npos) << list.stdout_data;
  const auto show = engine({"transcript", "show", run_id});
  EXPECT_EQ(show.exit_code, 0) << show.stderr_data;
  EXPECT_NE(show.stdout_data.find("Me"), std::string::npos) << show.stdout_data;
  std::istringstream first(words);
  std::string word;
  first >> word;
  const auto search = engine({"transcript", "search", word});
  EXPECT_EQ(search.exit_code, 0) << search.stderr_data;
  EXPECT_NE(search.stdout_data.find(run_id), std::string::npos) << search.stdout_data;
}

// A source build with nothing configured (no runtime, worker, interpreter or model variable: the
// engine's environment holds only HOME, PATH and XDG_*) finds the speaker workers and the model
// of the tree it was built from: `speaker add` embeds a voice, and a recorded range is diarized
// and labelled on the device, as is one recorded without diarization.
TEST_F(DeviceTranscribe, ASourceBuildFindsItsOwnSpeakerWorkers) {
  fs::remove(home() / "a" / "speakers" / "Me.wav");
  fs::remove(home() / "s" / "speakers" / "Me.embedding.json");
  const auto say = [&](const std::string& voice, const std::string& text, const fs::path& out, const char* rate) {
    const fs::path raw = home() / "raw.wav";
    vd::Subprocess spoken{.argv = {"/usr/bin/espeak-ng", "-v", voice, "-s", "150", "-w", raw.string(), text},
                          .env = {"PATH=/usr/bin:/bin"}};
    ASSERT_TRUE(spoken.run().ok());
    vd::Subprocess converted{
        .argv = {"/usr/bin/sox", "-R", raw.string(), "-r", rate, "-c", "1", out.string(), "pad", "0", "0.8"},
        .env = {"PATH=/usr/bin:/bin"}};
    auto done = converted.run();
    ASSERT_TRUE(done.ok() && done->succeeded());
  };
  const fs::path sample = home() / "alice.wav";
  say("en+m3",
      "My voice sample for the library says several things about the weather, the trains and the garden "
      "behind the house, so that there is enough of it to register.",
      sample, "16000");
  auto added = engine({"speaker", "add", "alice", "--display-name", "Alice", sample.string(), "0",
                       "--sample-duration-ms", "6000"});
  ASSERT_EQ(added.exit_code, 0) << added.stdout_data << added.stderr_data;

  auto recorder = start_recorder();
  ASSERT_TRUE(active());
  const fs::path first = home() / "first.wav";
  const fs::path second = home() / "second.wav";
  say("en+m3", "The quarterly review starts at nine in the morning on Monday.", first, "24000");
  say("en+f3", "I will send the slides and the sales report before lunch today.", second, "24000");
  ASSERT_TRUE(server_->play(first, server_->default_sink()));
  ASSERT_TRUE(server_->play(second, server_->default_sink()));

  for (const bool diarized : {true, false}) {
    SCOPED_TRACE(diarized ? "diarized" : "without diarization");
    std::vector<std::string> args{"transcribe", "--json", "--processing-location", "local",
                                  "--transcription-language", "en", "--last", "2m"};
    if (!diarized) args.push_back("--microphone-no-diarization");
    auto r = engine(args);
    ASSERT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
    const auto v = parse(r.stdout_data);
    EXPECT_EQ(str(at(v, "status")), "completed");
    std::ifstream lines(str(at(v, "transcript_path")));
    std::string line;
    int segments = 0;
    while (std::getline(lines, line)) {
      const std::string speaker = str(at(parse(line), "speaker_id"));
      if (diarized) { EXPECT_TRUE(speaker == "alice" || speaker.rfind("UNKNOWN", 0) == 0) << speaker; }
      ++segments;
    }
    // Without diarization the run only has to complete: the recognizer may hear nothing in a
    // whole capture of synthetic speech on a loaded machine.
    if (diarized) { EXPECT_GT(segments, 0); }
  }
}

// A conversation played to the recorder is separated as its import is: one man's sentence
// (goforward.raw), a pause of 3 s, then a man and a woman taking turns over a fan's hum that
// starts after the pause, so that the first part of the range is silent. The recorded range
// (from WAV chunks and from Ogg Opus ones) and the same audio imported as M4A all give the first
// man, the second man and the woman one label each, in the order they spoke.
TEST_F(DeviceTranscribe, ARecordedRangeGetsTheLabelsOfItsImport) {
  const std::string goforward = "/usr/share/pocketsphinx/test/data/goforward.raw";
  if (!fs::exists(goforward) || !fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "pocketsphinx-testdata or ffmpeg missing";
  fs::remove(home() / "a" / "speakers" / "Me.wav");
  fs::remove(home() / "s" / "speakers" / "Me.embedding.json");
  const auto tool = [&](std::vector<std::string> argv) {
    auto done = vd::Subprocess{.argv = std::move(argv), .env = {"PATH=/usr/bin:/bin"}}.run();
    return done.ok() && done->succeeded();
  };
  const auto at_16k = [](const fs::path& in, const fs::path& out) {
    return std::vector<std::string>{"/usr/bin/sox", "-R", in.string(), "-r", "16000", "-c", "1", "-b", "16", out.string()};
  };
  const char* const sentences[] = {
      "The quarterly review starts at nine in the morning on Monday.",
      "I will send the slides and the sales report before lunch today.",
      "Please bring the budget figures for the second half of the year.",
      "The meeting room on the third floor is booked for the whole afternoon.",
      "We should ask the team whether the new schedule works for everyone.",
      "Thank you, that sounds like a good plan for the rest of the week."};
  std::vector<std::string> turns = {"/usr/bin/sox", "-R"};
  for (int i = 0; i < 6; ++i) {
    const fs::path spoken = home() / ("spoken" + std::to_string(i) + ".wav");
    const fs::path turn = home() / ("turn" + std::to_string(i) + ".wav");
    ASSERT_TRUE(tool({"/usr/bin/espeak-ng", "-v", i % 2 ? "en+f3" : "en+m3", "-w", spoken.string(), sentences[i]}));
    auto convert = at_16k(spoken, turn);
    convert.insert(convert.end(), {"pad", "0", "0.6"});
    ASSERT_TRUE(tool(convert));
    turns.push_back(turn.string());
  }
  const fs::path quiet = home() / "turns.wav", noise = home() / "fan.wav", fan = home() / "turns-fan.wav";
  turns.push_back(quiet.string());
  ASSERT_TRUE(tool(turns));
  ASSERT_TRUE(tool({"/usr/bin/sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", noise.string(), "synth", "30",
                    "brownnoise", "vol", "0.5", "synth", "sine", "mix", "100", "synth", "sine", "mix", "200", "synth",
                    "sine", "mix", "300", "vol", "-30dB"}));
  ASSERT_TRUE(tool({"/usr/bin/sox", "-R", "-m", quiet.string(), noise.string(), fan.string(), "trim", "0",
                    std::to_string(fs::file_size(quiet) / 32000.0)}));
  const fs::path first = home() / "goforward.wav", conversation = home() / "conversation.wav";
  ASSERT_TRUE(tool({"/usr/bin/sox", "-R", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", goforward,
                    first.string(), "pad", "0", "3"}));
  ASSERT_TRUE(tool({"/usr/bin/sox", "-R", first.string(), fan.string(), conversation.string()}));
  const fs::path m4a = home() / "conversation.m4a";
  ASSERT_TRUE(tool({"/usr/bin/ffmpeg", "-loglevel", "error", "-i", conversation.string(), "-c:a", "aac", "-b:a", "64k",
                    m4a.string()}));

  // Who spoke in turn, the labels lettered in order of first appearance and a speaker's
  // consecutive lines taken as one turn.
  const auto turns_of = [&](const vd::SubprocessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
    std::ifstream lines(str(at(parse(r.stdout_data), "transcript_path")));
    std::map<std::string, char> letters;
    std::string order;
    for (std::string line; std::getline(lines, line);) {
      const char letter = letters.try_emplace(str(at(parse(line), "speaker_id")), 'A' + letters.size()).first->second;
      if (order.empty() || order.back() != letter) order += letter;
    }
    return order;
  };
  const std::vector<std::string> local{"transcribe", "--json", "--processing-location", "local",
                                       "--transcription-language", "en", "--generation-language", "en"};
  // Recorded into WAV chunks and into Ogg Opus ones, as a profile that compresses its audio keeps
  // them: each recording's own range, from before it is played to after.
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "Ogg Opus chunks" : "WAV chunks");
    write_config(compressed);
    auto recorder = start_recorder();
    ASSERT_TRUE(active());
    const std::uint64_t from = vd::test::wall_clock_ms();
    ASSERT_TRUE(server_->play(conversation, server_->default_sink()));
    std::vector<std::string> recorded = local;
    recorded.insert(recorded.end(), {"--from-unix-ms", std::to_string(from - 1000), "--to-unix-ms",
                                     std::to_string(vd::test::wall_clock_ms() + 1000)});
    EXPECT_EQ(turns_of(engine(recorded)), "ABCBCBC");
  }
  std::vector<std::string> imported = local;
  imported.insert(imported.end(), {"--audio-file", m4a.string(), "--recorded-at", "2026-01-05T10:00:00+00:00"});
  EXPECT_EQ(turns_of(engine(imported)), "ABCBCBC");
}

// A range reaching into the future needs the recorder: without one it is refused before the
// engine waits for anything, and no run is saved.
TEST_F(DeviceTranscribe, ARangeInTheFutureWithoutARecorderIsRefused) {
  const std::uint64_t now = vd::test::wall_clock_ms();
  auto r = engine(device({"--from-unix-ms", std::to_string(now + 1000), "--to-unix-ms", std::to_string(now + 600'000)}));
  EXPECT_EQ(r.exit_code, 1) << r.stdout_data << r.stderr_data;
  const auto v = parse(r.stdout_data);
  EXPECT_EQ(str(at(at(v, "error"), "code")), "recording_unavailable") << r.stdout_data;
  EXPECT_EQ(str(at(at(v, "error"), "message")).rfind("No recorder is running for this profile", 0), 0u)
      << r.stdout_data;
  EXPECT_TRUE(at(v, "run_id").is_null());
  EXPECT_FALSE(fs::exists(home() / "s" / "runs")) << "no conversation is saved";
}

// A range that has ended completes as a conversation without speech only when audio was
// recorded in it; with nothing recorded it fails with the error the desktop tells apart, and
// nothing is saved.
TEST_F(DeviceTranscribe, ARangeWithNothingRecordedFailsAndRecordedSilenceHasNoSpeech) {
  const std::uint64_t before = vd::test::wall_clock_ms();
  {
    auto r = engine(device({"--from-unix-ms", std::to_string(before - 120'000), "--to-unix-ms",
                            std::to_string(before - 60'000)}));
    EXPECT_EQ(r.exit_code, 1) << r.stdout_data << r.stderr_data;
    const auto v = parse(r.stdout_data);
    EXPECT_EQ(str(at(at(v, "error"), "code")), "recording_unavailable") << r.stdout_data;
    EXPECT_EQ(str(at(at(v, "error"), "message")).rfind("No recorded audio is available", 0), 0u) << r.stdout_data;
    EXPECT_FALSE(fs::exists(home() / "s" / "runs")) << "no conversation is saved";
  }
  // The recorder records a silent sink for a while: that range has audio and no speech.
  const std::uint64_t recording_from = vd::test::wall_clock_ms();
  {
    auto recorder = start_recorder();
    ASSERT_TRUE(active());
    ASSERT_TRUE(eventually([&] { return vd::test::wall_clock_ms() > recording_from + 3000; }));
    auto r = engine(device({"--from-unix-ms", std::to_string(recording_from), "--to-unix-ms",
                            std::to_string(vd::test::wall_clock_ms())}));
    EXPECT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
    EXPECT_EQ(str(at(parse(r.stdout_data), "status")), "completed") << r.stdout_data;
  }
  const auto list = engine({"transcript", "list", "--json"});
  const auto entries = at(parse(list.stdout_data), "entries");
  ASSERT_TRUE(entries.as_array() != nullptr && entries.as_array()->size() == 1u) << list.stdout_data;
  EXPECT_EQ(str(at(entries.as_array()->front(), "status")), "completed") << list.stdout_data;
}

// A live range stopped part-way: the audio recorded so far becomes its capture, saved as a failed
// part, so the run is not finished and lists failed; `retry-failed` transcribes that audio and
// completes it.
TEST_F(DeviceTranscribe, AStoppedLiveRangeKeepsWhatWasRecordedForARetry) {
  auto recorder = start_recorder();
  ASSERT_TRUE(active());
  const std::uint64_t from = vd::test::wall_clock_ms();
  const fs::path progress = home() / "jobs" / "live.json";
  std::vector<std::string> argv{VD_ENGINE_BINARY, "--config", config().string()};
  for (const std::string& a : device({"--from-unix-ms", std::to_string(from), "--to-unix-ms",
                                      std::to_string(from + 600'000), "--progress-json", progress.string()}))
    argv.push_back(a);
  vd::test::BackgroundProcess live(argv, {"HOME=" + home().string(), "PATH=/usr/bin:/bin",
                                          "XDG_DATA_HOME=" + (home() / "data").string(),
                                          "XDG_STATE_HOME=" + (home() / "state").string(),
                                          "XDG_CONFIG_HOME=" + (home() / "config").string()});
  ASSERT_TRUE(eventually([&] { return fs::exists(progress); })) << "the run has started";
  const fs::path speech = home() / "speech.wav";
  ASSERT_TRUE(vd::test::PulseServer::speech_wav(
      "this is a test of the speech recognizer. we will finish the budget.", speech, 24000, kDeviceSpeechVoice));
  ASSERT_TRUE(server_->play(speech, server_->default_sink()));
  const std::uint64_t played = vd::test::wall_clock_ms();
  live.signal(SIGTERM);
  const auto& r = live.finish();
  EXPECT_EQ(r.exit_code, 130) << r.stdout_data << r.stderr_data;
  const auto v = parse(r.stdout_data);
  EXPECT_NE(str(at(v, "status")), "completed") << r.stdout_data;
  const std::string run_id = str(at(v, "run_id"));
  const fs::path run_dir = str(at(v, "path"));

  const auto metadata = parse([&] {
    std::ifstream in(run_dir / "metadata.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_NE(at(metadata, "source_outcomes").as_array(), nullptr) << metadata.to_compact();
  EXPECT_NE(str(at(at(metadata, "source_outcomes").as_array()->front(), "status")), "succeeded");
  // The one capture holds everything recorded until the stop, the speech included.
  const fs::path captures = run_dir / "sources" / "microphone" / "captures";
  const auto sidecar = parse([&] {
    std::ifstream in(captures / "capture-000001.audio.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_NE(at(sidecar, "duration_ms").as_u64(), nullptr) << sidecar.to_compact();
  EXPECT_GE(*at(sidecar, "duration_ms").as_u64() + 1000, played - from);
  EXPECT_FALSE(fs::exists(captures / "capture-000002.audio.json"));

  const auto listed = [&] {
    const auto list = engine({"transcript", "list", "--json"});
    const auto entries = at(parse(list.stdout_data), "entries");
    return entries.as_array() != nullptr && entries.as_array()->size() == 1u
               ? str(at(entries.as_array()->front(), "status"))
               : list.stdout_data;
  };
  EXPECT_EQ(listed(), "failed");
  // The retry recovers the part; on this computer it then has no language model for the summary,
  // which it reports, and the run is complete.
  const auto retried = engine({"transcript", "retry-failed", run_id});
  EXPECT_EQ(retried.stderr_data.find("Some parts still failed"), std::string::npos) << retried.stderr_data;
  EXPECT_EQ(listed(), "completed") << retried.stdout_data << retried.stderr_data;
}

}  // namespace
