// The `sources` family through the engine program: a recording index built in a temp dir,
// exact output lines compared with golden files, the error object on standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::domain::RecordingSource;

const RecordingSource kMic = RecordingSource::microphone();
const RecordingSource kCall = RecordingSource::application("org.example.Call");

using vd::e2e::sources_golden;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class Sources : public vd::e2e::Engine {
 protected:
  fs::path root() const { return home() / "recording"; }

  // Two microphone chunks back to back and one application chunk, each source in its session.
  void record() {
    auto store = vd::adapters::SqliteRecordingStore::open(root());
    ASSERT_TRUE(store.ok()) << store.error().text();
    ASSERT_TRUE(store->begin_session("s-mic", 1000).ok());
    ASSERT_TRUE(store->snapshot_source("s-mic", kMic, "Built-in Microphone").ok());
    ASSERT_TRUE(store->begin_session("s-call", 1000).ok());
    ASSERT_TRUE(store->snapshot_source("s-call", kCall, "Call").ok());
    add(*store, "m1", kMic, 1000, 61000);
    add(*store, "m2", kMic, 61000, 121000);
    add(*store, "a1", kCall, 31000, 61000);
  }
  void add(vd::adapters::SqliteRecordingStore& store, const std::string& id, const RecordingSource& source,
           std::uint64_t start, std::uint64_t end) {
    vd::ports::StoredRecordingChunk c;
    c.chunk_id = id;
    c.session_id = source.is_microphone() ? "s-mic" : "s-call";
    c.source = source;
    c.relative_path = "chunks/" + source.storage_key() + "/" + id + ".opus";
    c.start_unix_ms = start;
    c.end_unix_ms = end;
    c.sample_rate = 24000;
    c.channels = 1;
    c.bits_per_sample = 16;
    c.byte_length = 6;
    fs::create_directories((root() / c.relative_path).parent_path());
    std::ofstream(root() / c.relative_path, std::ios::binary) << "OggS..";
    auto saved = store.persist_finalized_chunk(c);
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }
  void observe_output(std::uint64_t at, std::int64_t data_source) {
    auto store = vd::adapters::SqliteRecordingStore::open(root());
    ASSERT_TRUE(store.ok());
    auto saved = store->save_default_output(
        at, vd::ports::DefaultOutputDevice{"alsa_output.analog-stereo", "Built-in Audio", 0x626C746E, data_source});
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }

  vd::SubprocessResult sources(std::vector<std::string> args) {
    args.insert(args.begin(), "sources");
    return run(std::move(args));
  }
  std::vector<std::string> range_args(std::uint64_t from, std::uint64_t to) const {
    return {"--root", root().string(), "--from-unix-ms", std::to_string(from), "--to-unix-ms", std::to_string(to)};
  }
  std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) const {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }

  // Success: the golden line (with @ROOT@ and @HOME@ filled in) and nothing on standard error.
  void expect_golden(const vd::SubprocessResult& r, const std::string& name) {
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    EXPECT_EQ(r.stderr_data, "");
    std::string expected = replace_all(sources_golden(name), "@ROOT@", root().string());
    expected = replace_all(expected, "@HOME@", home().string());
    EXPECT_EQ(r.stdout_data, expected) << name;
  }
};

TEST_F(Sources, StorageRecordedAndCoverageMatchTheirGoldenOutput) {
  record();
  observe_output(500, 0x6864706E);  // built-in headphones
  expect_golden(sources({"storage", "--root", root().string()}), "storage.json");
  expect_golden(sources(with({"recorded"}, range_args(0, 200000))), "recorded.json");
  // The microphone is complete over the range: the listening hint is added.
  expect_golden(sources(with({"coverage"}, with(range_args(1000, 121000), {"--keys-json", R"([{"source":"microphone"}])"}))),
                "coverage_complete.json");
  // The application has a gap before its chunk and none is complete: no hint.
  expect_golden(sources(with({"coverage"}, with(range_args(1000, 61000),
                                                {"--keys-json", R"([{"source":"application","bundle_id":"org.example.Call"}])"}))),
                "coverage_gap.json");
  // The text forms of the sources read as the same sources.
  expect_golden(sources(with({"coverage"}, with(range_args(1000, 121000), {"--keys-json", R"(["microphone"])"}))),
                "coverage_complete.json");
  expect_golden(sources(with({"coverage"}, with(range_args(1000, 61000),
                                                {"--keys-json", R"(["application:org.example.Call"])"}))),
                "coverage_gap.json");
}

TEST_F(Sources, ListeningHintComesFromTheFirstCompleteSourceAndTheOutputHistory) {
  record();
  observe_output(500, 0x6864706E);
  observe_output(70000, 0x6973706B);  // switched to the speakers inside the range
  const auto keys = R"([{"source":"application","bundle_id":"org.example.Call"},{"source":"microphone"}])";
  auto changed = sources(with({"coverage"}, with(range_args(31000, 121000), {"--keys-json", keys})));
  EXPECT_EQ(changed.exit_code, 0) << changed.stderr_data;
  EXPECT_NE(changed.stdout_data.find(R"("default_output_listening":"unknown")"), std::string::npos)
      << changed.stdout_data;
  auto speakers = sources(with({"coverage"}, with(range_args(70000, 121000), {"--keys-json", keys})));
  EXPECT_NE(speakers.stdout_data.find(R"("default_output_listening":"speakers")"), std::string::npos)
      << speakers.stdout_data;
}

TEST_F(Sources, StorageOfAnEmptyRootIsZero) {
  expect_golden(sources({"storage", "--root", root().string()}), "storage_empty.json");
}

TEST_F(Sources, LocationNamesTheProfilesRecordingRootAndSourcesFile) {
  const auto init = run({"config", "initialize", "--root", (home() / "profile").string()});
  ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
  expect_golden(sources({"location", "--config", (home() / "profile" / "settings.json").string()}),
                "location.json");
  // A root that is not UTF-8 cannot be written as JSON text: the command fails instead.
  std::ofstream(home() / "recording.env") << "VIDUZA_DAZO_RECORDING_ROOT=" << (home() / "rec-\xff").string() << "\n";
  auto bad = sources({"location", "--config", (home() / "recording.env").string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.stdout_data, "");
  EXPECT_EQ(bad.stderr_data, "{\"error\":\"recording root is not valid UTF-8\"}\n");
}

TEST_F(Sources, ListReadsTheSourcesFile) {
  const fs::path path = root() / "sources.json";
  expect_golden(sources({"list", "--path", path.string()}), "list_missing.json");
  fs::create_directories(root());
  std::ofstream(path) << R"({"version":1,"revision":4,"saved_at_unix_ms":1700000000000,"sources":[)"
                      << R"({"source":{"source":"microphone"},"display_name":"Mic","enabled":true},)"
                      << R"({"source":{"source":"application","bundle_id":"org.example.Call"},"display_name":"Call",)"
                      << R"("enabled":false}]})";
  expect_golden(sources({"list", "--path", path.string()}), "list.json");
}

TEST_F(Sources, FailuresPrintTheErrorObjectOnStandardError) {
  record();
  const std::string abs = root().string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"storage", "--root", "relative/root"}, "source storage path must be absolute"},
      {{"list", "--path", "sources.json"}, "source storage path must be absolute"},
      {{"recorded", "--root", "rel", "--from-unix-ms", "5", "--to-unix-ms", "5"},
       "source storage path must be absolute"},
      {{"recorded", "--root", abs, "--from-unix-ms", "5", "--to-unix-ms", "5"},
       "recording range start must be before end: start_unix_ms=5 end_unix_ms=5"},
      // The range is checked before the keys are read.
      {{"coverage", "--root", abs, "--from-unix-ms", "9", "--to-unix-ms", "2", "--keys-json", "nonsense"},
       "recording range start must be before end: start_unix_ms=9 end_unix_ms=2"},
      {{"coverage", "--root", abs, "--from-unix-ms", "1", "--to-unix-ms", "2", "--keys-json", "[]"},
       "select distinct recording sources"},
      {{"coverage", "--root", abs, "--from-unix-ms", "1", "--to-unix-ms", "2", "--keys-json",
        R"([{"source":"microphone"},{"source":"microphone","bundle_id":"x"}])"},
       "select distinct recording sources"},
      // Distinctness is checked before the index is opened.
      {{"coverage", "--root", (home() / "none").string(), "--from-unix-ms", "1", "--to-unix-ms", "2", "--keys-json",
        "[]"},
       "select distinct recording sources"},
      // A source in its text form is the same source as in its object form.
      {{"coverage", "--root", abs, "--from-unix-ms", "1", "--to-unix-ms", "2", "--keys-json",
        R"(["microphone",{"source":"microphone"}])"},
       "select distinct recording sources"},
      // An imported file is no recording source.
      {{"coverage", "--root", abs, "--from-unix-ms", "1", "--to-unix-ms", "2", "--keys-json", R"(["file"])"},
       "source must be microphone, file, or application:<bundle ID>"},
      // The estimate's root is not path-checked: a relative one gets as far as the request.
      {{"estimate", "--root", "rel", "--request-json", "{}"}, "missing field `input` at line 1 column 2"},
      {{"snapshot", "--root", abs, "--destination-parent", abs, "--from-unix-ms", "1", "--to-unix-ms", "2",
        "--keys-json", "[]"},
       "Select distinct sources and absolute recording paths."},
      {{"suggestions", "--root", "rel", "--from-unix-ms", "1", "--to-unix-ms", "2"},
       "source storage path must be absolute"},
      {{"suggestions", "--root", abs, "--from-unix-ms", "3", "--to-unix-ms", "3"},
       "recording range start must be before end: start_unix_ms=3 end_unix_ms=3"},
  };
  for (const auto& c : cases) {
    auto r = sources(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.stdout_data, "") << c.args[0];
    std::string expected = vd::json::Value(vd::json::Object{{"error", vd::json::Value(c.message)}}).to_compact();
    EXPECT_EQ(r.stderr_data, expected + "\n") << c.args[0];
  }
  // Malformed JSON gives the reader's message.
  auto bad = sources(with({"coverage"}, with(range_args(1, 2), {"--keys-json", "[micro"})));
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.stderr_data.rfind(R"({"error":")", 0), 0u) << bad.stderr_data;
  // A root with no index fails with the index's text.
  auto missing = sources(with({"recorded"}, {"--root", (home() / "none").string(), "--from-unix-ms", "1",
                                             "--to-unix-ms", "2"}));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.stderr_data.rfind(R"({"error":"failed to open recording index: )", 0), 0u) << missing.stderr_data;
}

}  // namespace
