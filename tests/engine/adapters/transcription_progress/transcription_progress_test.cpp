#include "adapters/transcription_progress/transcription_progress.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/fake_span_recorder.hpp"
#include "support/temp_dir.hpp"
#include "application/ports/performance.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using State = TranscriptionProgressState;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

State initial(std::string run_id, uint64_t sources_total) {
  State s;
  s.run_id = std::move(run_id);
  s.sources_total = sources_total;
  return s;
}

TEST(TranscriptionProgressFile, CreateWritesTheInitialRecordPrivatelyInAMissingFolder) {
  test::TempDir dir;
  const fs::path path = dir.path() / "jobs" / "j1" / "progress.json";
  auto reporter = FileTranscriptionProgressReporter::create(path, "run-1", 2);
  ASSERT_TRUE(reporter.ok()) << reporter.error().message();

  EXPECT_EQ(slurp(path),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"run_id\": \"run-1\",\n"
            "  \"sources_total\": 2,\n"
            "  \"sources_queue_closed\": 0,\n"
            "  \"queued\": 0,\n"
            "  \"succeeded\": 0,\n"
            "  \"failed\": 0,\n"
            "  \"all_queued\": false,\n"
            "  \"cloud_waiting\": 0,\n"
            "  \"authentication_waiting\": 0,\n"
            "  \"authentication_access_failed\": false,\n"
            "  \"summary_started\": false\n"
            "}");
  EXPECT_EQ(reporter->snapshot(), initial("run-1", 2));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(dir.path() / "jobs" / "j1" / "progress.json.partial"));
}

TEST(TranscriptionProgressFile, ProcessingAndErrorAreWrittenAndReadBack) {
  test::TempDir dir;
  const fs::path path = dir.path() / "progress.json";
  auto reporter = FileTranscriptionProgressReporter::create(path, "run-2", 1);
  ASSERT_TRUE(reporter.ok());
  domain::ProcessingSnapshot processing;
  processing.cloud_asr_mode = domain::CloudAsrMode::LiteJa;
  processing.requested = domain::ProcessingLocation::Cloud;
  processing.transcription_provider = "cloud";
  processing.summary_provider = "cloud";
  processing.diarization_provider = "community";
  processing.processing_mode = "cloud";
  ASSERT_TRUE(reporter->set_processing(processing).ok());
  ASSERT_TRUE(reporter->record_error("first").ok());
  ASSERT_TRUE(reporter->record_error("second \"quoted\"").ok());

  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind("{\n  \"processing\": {\n    \"cloud_asr_mode\": \"lite_ja\",\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n  \"error\": \"second \\\"quoted\\\"\"\n}"), std::string::npos) << text;
  EXPECT_EQ(text.find("first"), std::string::npos);

  auto read = json::from_text<State>(text);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, reporter->snapshot());
  EXPECT_EQ(read->processing, processing);
  EXPECT_EQ(read->error, "second \"quoted\"");
}

enum class Ev {
  AuthStarted, AuthFinished, AuthRefused, AuthAccessFailed, CloudStarted, CloudFinished, Summary,
  Queued, Succeeded, Failed, Closed,
};

TEST(TranscriptionProgressFile, EventsChangeTheRecordAndReachTheFile) {
  struct Case {
    const char* name;
    uint64_t sources_total;
    std::vector<Ev> events;
    std::function<void(State&)> expect;  // applied to the initial record
  };
  const std::vector<Case> cases = {
      {"second close completes the queue", 2, {Ev::Closed, Ev::Closed},
       [](State& s) { s.sources_queue_closed = 2; s.all_queued = true; }},
      {"first close does not", 2, {Ev::Closed}, [](State& s) { s.sources_queue_closed = 1; }},
      {"a third close clears it again", 2, {Ev::Closed, Ev::Closed, Ev::Closed},
       [](State& s) { s.sources_queue_closed = 3; }},
      {"no sources never complete", 0, {Ev::Closed, Ev::Closed}, [](State& s) { s.sources_queue_closed = 2; }},
      {"cloud wait never goes below zero", 1, {Ev::CloudFinished, Ev::CloudStarted, Ev::CloudStarted, Ev::CloudFinished},
       [](State& s) { s.cloud_waiting = 1; }},
      {"authentication wait never goes below zero", 1, {Ev::AuthFinished}, [](State&) {}},
      {"refused authentication sticks", 1, {Ev::AuthStarted, Ev::AuthRefused, Ev::AuthStarted, Ev::AuthFinished},
       [](State& s) { s.authentication_access_failed = true; }},
      {"access failure alone", 1, {Ev::AuthStarted, Ev::AuthAccessFailed},
       [](State& s) { s.authentication_waiting = 1; s.authentication_access_failed = true; }},
      {"captures and summary", 1, {Ev::Queued, Ev::Queued, Ev::Queued, Ev::Succeeded, Ev::Failed, Ev::Summary},
       [](State& s) { s.queued = 3; s.succeeded = 1; s.failed = 1; s.summary_started = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path path = dir.path() / "progress.json";
    auto created = FileTranscriptionProgressReporter::create(path, "run", c.sources_total);
    ASSERT_TRUE(created.ok());
    FileTranscriptionProgressReporter& reporter = *created;
    ports::TranscriptionProgressReporter& port = reporter;
    for (Ev e : c.events) {
      ports::TranscriptionProgressReporter::Status st;
      switch (e) {
        case Ev::AuthStarted: st = port.authentication_started(); break;
        case Ev::AuthFinished: st = port.authentication_finished(); break;
        case Ev::AuthRefused: st = reporter.authentication_finished(true); break;
        case Ev::AuthAccessFailed: st = port.authentication_access_failed(); break;
        case Ev::CloudStarted: st = port.cloud_wait_started(); break;
        case Ev::CloudFinished: st = port.cloud_wait_finished(); break;
        case Ev::Summary: st = port.summary_started(); break;
        case Ev::Queued: st = port.capture_queued(); break;
        case Ev::Succeeded: st = port.capture_succeeded(); break;
        case Ev::Failed: st = port.capture_failed(); break;
        case Ev::Closed: st = port.source_queue_closed(); break;
      }
      ASSERT_TRUE(st.ok()) << st.error().message();
    }
    State expected = initial("run", c.sources_total);
    c.expect(expected);
    EXPECT_EQ(reporter.snapshot(), expected);
    auto on_disk = json::from_text<State>(slurp(path));
    ASSERT_TRUE(on_disk.ok()) << on_disk.error().message;
    EXPECT_EQ(*on_disk, expected);
  }
}

TEST(TranscriptionProgressFile, ReadingAppliesDefaultsAndRejectsIncompleteRecords) {
  const std::string base =
      R"("schema_version":1,"run_id":"r","sources_total":1,"sources_queue_closed":1,"queued":2,"succeeded":1,"failed":1)";
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"{" + base + R"(,"all_queued":true})", true},  // optional counts and flags missing
      {"{" + base + R"(,"all_queued":true,"processing":null,"error":null,"future_key":[1,{}]})", true},
      {R"({"all_queued":true,"failed":1,"succeeded":1,"queued":2,"sources_queue_closed":1,"sources_total":1,"run_id":"r","schema_version":1})",
       true},  // any key order
      {"{" + base + "}", false},                               // all_queued missing
      {"{" + base + R"(,"all_queued":"yes"})", false},        // wrong type
      {"{" + base + R"(,"all_queued":true,"cloud_waiting":-1})", false},
      {"{" + base + R"(,"all_queued":true,"error":5})", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<State>(c.text);
    ASSERT_EQ(r.ok(), c.readable) << c.text;
    if (!r.ok()) continue;
    State expected = initial("r", 1);
    expected.sources_queue_closed = 1;
    expected.queued = 2;
    expected.succeeded = 1;
    expected.failed = 1;
    expected.all_queued = true;
    EXPECT_EQ(*r, expected) << c.text;
  }
}

TEST(TranscriptionProgressFile, FailedWriteKeepsTheChangeAndAVanishedFolderIsRecreated) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "job";
  const fs::path path = folder / "progress.json";
  auto created = FileTranscriptionProgressReporter::create(path, "run", 1);
  ASSERT_TRUE(created.ok());
  auto& reporter = *created;

  // The folder is replaced by a plain file: the write fails, the count stays in memory.
  fs::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  auto st = reporter.capture_queued();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), std::errc::not_a_directory);
  EXPECT_EQ(reporter.snapshot().queued, 1u);

  // Once the obstacle is gone, the next event re-creates the folder and carries both changes.
  fs::remove(folder);
  ASSERT_TRUE(reporter.capture_succeeded().ok());
  auto on_disk = json::from_text<State>(slurp(path));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->queued, 1u);
  EXPECT_EQ(on_disk->succeeded, 1u);

  // A folder that cannot be created fails `create` itself.
  auto blocked = FileTranscriptionProgressReporter::create(path / "below-a-file.json", "run", 1);
  ASSERT_FALSE(blocked.ok());
}

TEST(TranscriptionProgressFile, ConcurrentEventsAreNeverLostAndTheFileIsAlwaysWhole) {
  test::TempDir dir;
  const fs::path path = dir.path() / "progress.json";
  auto created = FileTranscriptionProgressReporter::create(path, "run", 1);
  ASSERT_TRUE(created.ok());
  FileTranscriptionProgressReporter reporter = *created;  // copies share the record

  constexpr int kThreads = 4, kEach = 50;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, backwards{0};
  std::jthread watcher([&] {
    uint64_t last = 0;
    while (!done) {
      std::string text = slurp(path);
      auto r = json::from_text<State>(text);
      if (!r.ok()) {
        ++bad_reads;
        continue;
      }
      if (r->queued < last) ++backwards;
      last = r->queued;
    }
  });
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([copy = reporter]() mutable {
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(copy.capture_queued().ok());
      });
    }
  }
  done = true;
  watcher.join();
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(created->snapshot().queued, uint64_t{kThreads * kEach});
  auto final_state = json::from_text<State>(slurp(path));
  ASSERT_TRUE(final_state.ok());
  EXPECT_EQ(final_state->queued, uint64_t{kThreads * kEach});
}

TEST(TranscriptionProgressFile, RunHashGoesToTheCurrentSpan) {
  auto recorder = std::make_shared<test::FakeSpanRecorder>();
  recorder->fixed_id = 7;
  performance::Context::make(recorder).enter([&] {
    performance::Span span = performance::Span::begin(performance::Stage::job);
    span.context().enter([&] {
      (void)FileTranscriptionProgressReporter::in_memory("run-abc", 1);
      (void)FileTranscriptionProgressReporter::in_memory("run-abc", 1);
    });
    std::move(span).finish(performance::Outcome::succeeded);
    return 0;
  });
  // Only the run hash is set: the SHA-256 of "run-abc" in lower-case hex.
  const std::pair<uint64_t, std::string> expected{
      7, R"({"run_hash":"fccb04a343a290386a0fa6bb8003bc0aaece291bd6ec7430b67a399c9239038d"})"};
  std::vector<std::pair<uint64_t, std::string>> meta;
  for (const auto& [id, fields] : recorder->metadata_calls()) meta.emplace_back(id, json::to_compact(fields));
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0], expected);
  EXPECT_EQ(meta[1], expected);
}

}  // namespace
}  // namespace vd::adapters
