// The voice library commands run as the engine program in a temporary profile, with a fake
// embedding worker: add, list (text and JSON), rename, replace and remove; and a replacement
// killed half way by SIGKILL in a real child process, put back by the next speaker command.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/conversation_library/speaker_store.hpp"
#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "support/speaker_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

void le(std::string& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// 16 kHz mono 16-bit PCM of `n` samples, each derived from `seed`, under a header that claims
// `claimed` samples.
std::string wav_claiming(std::uint32_t n, std::uint32_t claimed, int seed) {
  std::string w = vd::test::wav_header_text(claimed * 2, 16000);
  for (std::uint32_t i = 0; i < n; ++i) le(w, static_cast<std::uint32_t>((i * 7 + static_cast<std::uint32_t>(seed)) % 2000), 2);
  return w;
}

// 16 kHz mono 16-bit PCM of `seconds`, each sample derived from `seed`.
std::string wav_of(int seconds, int seed) {
  const std::uint32_t n = 16000u * static_cast<std::uint32_t>(seconds);
  return wav_claiming(n, n, seed);
}

constexpr const char* kWorker = vd::test::kClipLengthEmbedder;

constexpr const char* kRunId = vd::test::kTwoVoicesRunId;

class SpeakerCommands : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    ASSERT_EQ(run({"config", "initialize", "--root", profile().string()}).exit_code, 0);
    ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", locks().c_str(), 1);
    put(home() / "resources/workers/speaker/speaker_embedder.py", kWorker);
    put(home() / "source.wav", wav_of(10, 1));
  }

  fs::path profile() const { return home() / "profile"; }
  fs::path locks() const { return home() / "locks"; }
  fs::path speakers() const { return profile() / "data/speakers"; }
  fs::path samples() const { return profile() / "audio/speakers"; }

  // A completed conversation of ten seconds of microphone audio from 1 000 000 (Unix ms): an
  // unknown speaker for eight seconds, then another for two.
  fs::path put_run() { return vd::test::write_two_voices_run(profile(), wav_of(10, 1)); }

  vd::SubprocessResult speaker(std::vector<std::string> args) {
    args.insert(args.begin(), "speaker");
    args.push_back("--config");
    args.push_back((profile() / "settings.json").string());
    return run(std::move(args), {"VIDUZA_DAZO_RUNTIME_LOCK_ROOT=" + locks().string(),
                                 "VIDUZA_DAZO_RESOURCE_ROOT=" + (home() / "resources").string()});
  }
};

TEST_F(SpeakerCommands, AddListRenameReplaceAndRemove) {
  auto empty = speaker({"list"});
  EXPECT_EQ(empty.exit_code, 0) << empty.stderr_data;
  EXPECT_EQ(empty.stdout_data, "");
  EXPECT_EQ(speaker({"list", "--json"}).stdout_data, "{\n  \"entries\": []\n}\n");

  const std::string source = (home() / "source.wav").string();
  auto added = speaker({"add", "alice", "--display-name", "Alice A", source, "1"});
  ASSERT_EQ(added.exit_code, 0) << added.stderr_data;
  EXPECT_EQ(added.stdout_data, "");
  // The configured six seconds: 192000 bytes of samples after a 44-byte header.
  EXPECT_EQ(slurp(samples() / "alice.wav").size(), 44u + 192000u);
  EXPECT_NE(slurp(speakers() / "alice.embedding.json").find("\"model\": \"fake-voice\""), std::string::npos);
  ASSERT_EQ(speaker({"add", "bob", "--display-name", "Bob", source, "0", "--sample-duration-ms", "2500"}).exit_code, 0);
  EXPECT_EQ(slurp(samples() / "bob.wav").size(), 44u + 80000u);

  ASSERT_EQ(speaker({"rename", "alice", "Alice Liddell"}).exit_code, 0);
  EXPECT_EQ(speaker({"list"}).stdout_data, "alice\tAlice Liddell\nbob\tBob\n");
  EXPECT_EQ(speaker({"list", "--json"}).stdout_data,
            "{\n  \"entries\": [\n    {\n      \"id\": \"alice\",\n      \"display_name\": \"Alice Liddell\",\n"
            "      \"sample_path\": \"" + (samples() / "alice.wav").string() +
                "\"\n    },\n    {\n      \"id\": \"bob\",\n      \"display_name\": \"Bob\",\n"
                "      \"sample_path\": \"" + (samples() / "bob.wav").string() + "\"\n    }\n  ]\n}\n");

  ASSERT_EQ(speaker({"replace", "bob", source, "2"}).exit_code, 0);
  EXPECT_EQ(slurp(samples() / "bob.wav").size(), 44u + 192000u);
  EXPECT_EQ(speaker({"list"}).stdout_data, "alice\tAlice Liddell\nbob\tBob\n");

  ASSERT_EQ(speaker({"remove", "bob"}).exit_code, 0);
  EXPECT_EQ(speaker({"list"}).stdout_data, "alice\tAlice Liddell\n");

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } failures[] = {
      {{"add", "bob", source, "0"}, "speaker sample persistence failed: speaker ID is reserved by history: bob\n"},
      {{"add", "carol", source, "8"}, ""},  // the window runs past the end of the source
      {{"rename", "nobody", "N"}, "speaker sample persistence failed: speaker sample was not found: nobody\n"},
      {{"replace", "nobody", source, "0"}, "speaker sample persistence failed: speaker sample was not found: nobody\n"},
      {{"remove", "UNKNOWN_2"}, "speaker sample persistence failed: invalid speaker ID: UNKNOWN_2\n"},
  };
  for (const auto& f : failures) {
    auto r = speaker(f.args);
    EXPECT_EQ(r.exit_code, 1) << f.args[0];
    EXPECT_EQ(r.stdout_data, "");
    if (!f.error.empty()) {
      EXPECT_EQ(r.stderr_data, f.error);
    } else {
      EXPECT_TRUE(r.stderr_data.starts_with("speaker sample clipping failed: ")) << r.stderr_data;
    }
  }
  EXPECT_FALSE(fs::exists(samples() / "carol.wav"));
  EXPECT_FALSE(fs::exists(speakers() / "carol.embedding.json"));
}

// A WAV whose header claims 5.6 s while its data holds less: the sample is cut where the data
// ends and refused as shorter than asked, with the same error as the honest copy of the same
// audio, before anything is embedded, added or replaced.
TEST_F(SpeakerCommands, ASampleShorterThanAskedIsRefusedWhateverTheHeaderClaims) {
  ASSERT_EQ(speaker({"add", "alice", "--display-name", "Alice", (home() / "source.wav").string(), "0"}).exit_code, 0);
  const std::string sample = slurp(samples() / "alice.wav"), embedding = slurp(speakers() / "alice.embedding.json");
  constexpr std::uint32_t kClaimed = 16000 * 56 / 10;
  struct Case {
    const char* name;
    std::uint32_t samples;  // really in the file
    const char* start_second;
    const char* error;
  } cases[] = {
      {"header only", 0, "0", "requested_start_ms=0 requested_duration_ms=1000 available_duration_ms=0"},
      {"half a second", 8000, "0", "requested_start_ms=0 requested_duration_ms=1000 available_duration_ms=500"},
      {"ends 0.5 s after the start", 24000, "1",
       "requested_start_ms=1000 requested_duration_ms=1000 available_duration_ms=1500"},
      {"ends before the start", 8000, "1", "requested_start_ms=1000 requested_duration_ms=1000 available_duration_ms=500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path lying = home() / "lying.wav", honest = home() / "honest.wav";
    put(lying, wav_claiming(c.samples, kClaimed, 7));
    put(honest, wav_claiming(c.samples, c.samples, 7));
    for (const fs::path& file : {lying, honest}) {
      const std::vector<std::vector<std::string>> commands = {
          {"add", "bob", "--display-name", "Bob", file.string(), c.start_second, "--sample-duration-ms", "1000"},
          {"replace", "alice", file.string(), c.start_second, "--sample-duration-ms", "1000"},
      };
      for (const auto& args : commands) {
        auto r = speaker(args);
        EXPECT_EQ(r.exit_code, 1) << args[0] << " " << file;
        EXPECT_EQ(r.stdout_data, "");
        EXPECT_EQ(r.stderr_data, "speaker sample clipping failed: requested sample exceeds source wav: " +
                                     std::string(c.error) + "\n")
            << args[0] << " " << file;
      }
    }
  }
  EXPECT_EQ(speaker({"list"}).stdout_data, "alice\tAlice\n");
  EXPECT_FALSE(fs::exists(samples() / "bob.wav"));
  EXPECT_EQ(slurp(samples() / "alice.wav"), sample);
  EXPECT_EQ(slurp(speakers() / "alice.embedding.json"), embedding);

  // Data enough for the window under the same overstated header: the whole second is the sample.
  put(home() / "enough.wav", wav_claiming(16000 + 3200, kClaimed, 7));
  auto replaced = speaker({"replace", "alice", (home() / "enough.wav").string(), "0", "--sample-duration-ms", "1000"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.stderr_data;
  EXPECT_EQ(slurp(samples() / "alice.wav").size(), 44u + 32000u);
}

// A saved conversation whose first utterance gets a registered speaker from the command line:
// the transcript line and summary.md change; the registered voices are ranked against it.
TEST_F(SpeakerCommands, CorrectSpeakerRewritesTheUtteranceAndTheSummary) {
  const std::string run_id = kRunId;
  const fs::path run_dir = put_run();
  ASSERT_EQ(speaker({"add", "alice", "--display-name", "Alice A", (home() / "source.wav").string(), "1"}).exit_code, 0);

  const auto transcript = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "transcript");
    args.push_back("--config");
    args.push_back((profile() / "settings.json").string());
    return run(std::move(args), {"VIDUZA_DAZO_RUNTIME_LOCK_ROOT=" + locks().string(),
                                 "VIDUZA_DAZO_RESOURCE_ROOT=" + (home() / "resources").string()});
  };
  const std::string target = R"({"source":"microphone","start_ms":1000000,"end_ms":1008000,)"
                             R"("previous_speaker_id":"UNKNOWN_1")";
  auto matches = transcript({"speaker-matches", run_id, "--target-json", target + "}"});
  ASSERT_EQ(matches.exit_code, 0) << matches.stdout_data << matches.stderr_data;
  auto ranked = vd::json::parse(matches.stdout_data);
  ASSERT_TRUE(ranked.ok()) << matches.stdout_data;
  const auto* entries = ranked->find("entries")->as_array();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(*(*entries)[0].find("speaker_id")->as_string(), "alice");
  EXPECT_EQ(transcript({"speaker-matches", run_id, "--target-json", target + "}", "--saved-only"}).stdout_data,
            "{\"entries\":[]}\n");

  auto corrected =
      transcript({"correct-speaker", run_id, "--correction-json", target + R"(,"speaker_id":"alice"})", "--json"});
  ASSERT_EQ(corrected.exit_code, 0) << corrected.stdout_data << corrected.stderr_data;
  EXPECT_EQ(corrected.stdout_data, "{\"saved\":true,\"summary_error\":null}\n");
  EXPECT_EQ(slurp(run_dir / "transcript.jsonl"),
            R"({"end_ms":1008000,"source":"microphone","speaker_assignment":"manual","speaker_id":"alice",)"
            R"("start_ms":1000000,"text":"hello"})"
            "\n"
            R"({"end_ms":1010000,"source":"microphone","speaker_id":"UNKNOWN_2","start_ms":1008000,"text":"bye"})"
            "\n");
  EXPECT_NE(slurp(run_dir / "summary.md").find("Alice A"), std::string::npos);

  // The same utterance no longer has its old speaker: refused as text, or as a JSON record.
  auto again = transcript({"correct-speaker", run_id, "--correction-json", target + R"(,"speaker_id":"alice"})"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.stdout_data, "");
  EXPECT_NE(again.stderr_data.find("The selected utterance changed or is ambiguous; reload the conversation"),
            std::string::npos);
  auto missing = transcript({"speaker-matches", "no-such-run", "--target-json", target + "}"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.stdout_data.find("\"speaker_matches_error\""), std::string::npos) << missing.stdout_data;
}

// A voice registered from the saved conversation gets the first free person id; the same
// sample again gives the same id, and the run lists it.
TEST_F(SpeakerCommands, RegistrationFromASavedRunAllocatesAPersonId) {
  put_run();
  put(speakers() / "names.json", R"({"speakers":{"person_1":{"display_name":"Retired"}}})");
  const std::string request =
      R"({"display_name":"Guest","origin":{"run_id":")" + std::string(kRunId) +
      R"(","source":"microphone","sample_start_in_run_ms":1000,"sample_duration_ms":6000}})";
  auto registered = speaker({"register-candidate", "--request-json", request});
  ASSERT_EQ(registered.exit_code, 0) << registered.stdout_data << registered.stderr_data;
  EXPECT_EQ(registered.stdout_data, "{\"saved\":true,\"speaker_id\":\"person_2\"}\n");
  // Six seconds cut from the run's audio at one second.
  EXPECT_EQ(slurp(samples() / "person_2.wav").size(), 44u + 192000u);
  EXPECT_EQ(speaker({"register-candidate", "--request-json", request}).stdout_data, registered.stdout_data);

  auto listed = speaker({"registrations", kRunId});
  ASSERT_EQ(listed.exit_code, 0) << listed.stderr_data;
  EXPECT_EQ(listed.stdout_data,
            "[{\"available\":true,\"display_name\":\"Guest\",\"origin\":{\"run_id\":\"" + std::string(kRunId) +
                "\",\"sample_duration_ms\":6000,\"sample_start_in_run_ms\":1000,\"source\":\"microphone\"},"
                "\"speaker_id\":\"person_2\"}]\n");

  auto malformed = speaker({"register-candidate", "--request-json", "{"});
  EXPECT_EQ(malformed.exit_code, 1);
  EXPECT_NE(malformed.stdout_data.find("\"code\":\"speaker_registration_failed\""), std::string::npos)
      << malformed.stdout_data;
}

// A child process replaces one speaker's pair again and again, alternating two large samples;
// it is killed with SIGKILL while a backup is on disk. The next `speaker list` restores the pair
// the backup holds, so sample and embedding still belong together and nothing is lost.
TEST_F(SpeakerCommands, AReplacementKilledHalfWayIsUndoneByTheNextCommand) {
  const std::string big_a = wav_of(60, 3), big_b = wav_of(60, 5);
  const auto emb_of = [](const std::string& wav) {
    return vd::domain::KnownSpeakerEmbedding{"alice", "fake-voice", {static_cast<float>(wav.size()), 1.0f}};
  };
  const std::string text_root = (profile() / "data").string(), audio_root = (profile() / "audio").string();
  {
    vd::adapters::FileSystemSpeakerStore store(text_root, audio_root);
    ASSERT_TRUE(store.create_sample("alice", "Alice", {big_a.begin(), big_a.end()}, emb_of(big_a)).ok());
  }
  const fs::path backup = speakers() / "alice.replacement.json";
  bool killed_with_backup = false;
  for (int attempt = 0; attempt < 5 && !killed_with_backup; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      vd::adapters::FileSystemSpeakerStore store(text_root, audio_root);
      for (int i = 0;; ++i) {
        const std::string& w = i % 2 == 0 ? big_b : big_a;
        if (!store.replace_sample("alice", {w.begin(), w.end()}, emb_of(w)).ok()) ::_exit(3);
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(backup) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the replacing child failed on its own";
    killed_with_backup = fs::exists(backup);
  }
  ASSERT_TRUE(killed_with_backup) << "no kill landed while a backup was on disk";

  const std::string backup_text = slurp(backup);
  auto listed = speaker({"list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.stderr_data;
  EXPECT_EQ(listed.stdout_data, "alice\tAlice\n");
  EXPECT_FALSE(fs::exists(backup));

  const std::string wav = slurp(samples() / "alice.wav");
  ASSERT_TRUE(wav == big_a || wav == big_b) << "the sample is neither old nor new";
  vd::adapters::FileSystemSpeakerStore store(text_root, audio_root);
  auto embedding = store.read_embedding("alice");
  ASSERT_TRUE(embedding.ok()) << embedding.error().text();
  EXPECT_EQ(*embedding, emb_of(wav)) << "sample and embedding come from different replacements";
  // Both files hold exactly what the backup kept.
  EXPECT_NE(backup_text.find("\"audio\":[82,73,70,70"), std::string::npos);
}

}  // namespace
