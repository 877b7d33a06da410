#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "adapters/performance/file_recorder.hpp"
#include "build_info/build_info.hpp"
#include "common/json.hpp"
#include "diagnostics/queue_files.hpp"
#include "profile.hpp"

namespace vd::performance {
namespace {

using test::lines_of;
using test::mask_number;
using test::Profile;

const std::string kHashA(64, 'a');
const std::string kHashMixed = "0123456789abcdefABCDEF" + std::string(42, '0');

std::shared_ptr<FileRecorder> make(const Profile& p) {
  auto r = FileRecorder::create_expected(p.root(), false, 0);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return r.ok() ? *r : nullptr;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FileRecorder, FreshTraceHoldsIdentificationAndHeaderLines) {
  Profile p;
  ::umask(0);  // the modes must not depend on the umask
  auto rec = make(p);
  ::umask(022);
  ASSERT_TRUE(rec);
  ASSERT_EQ(p.traces().size(), 1u);
  EXPECT_EQ(p.entries(), (std::vector<std::string>{".performance.lock", p.traces()[0].filename().string()}));
  const std::string name = p.traces()[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("trace-[A-Za-z0-9]{6}\\.performance\\.jsonl")));
  EXPECT_EQ(mode_of(p.traces()[0]), 0600u);
  EXPECT_EQ(mode_of(p.performance()), 0700u);
  EXPECT_EQ(mode_of(p.performance() / ".performance.lock"), 0600u);

  auto lines = lines_of(p.traces()[0]);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], test::kIdentificationLine);
  EXPECT_EQ(mask_number(lines[1], "utc_anchor_ms"),
            R"({"fields":{"app_version":")" + build_info::current().version +
                R"(","max_bytes":4194304,"max_events":20000,"process_id":)" + std::to_string(::getpid()) +
                R"(,"source_revision":null,"utc_anchor_ms":N},"format":"zozovezor-performance","kind":"metadata",)"
                R"("offset_us":0,"schema_version":1,"span_id":0})");
}

TEST(FileRecorder, EventLinesAreExactAndDropMalformedHashes) {
  Profile p;
  auto rec = make(p);
  ASSERT_TRUE(rec);
  Fields job;
  job.operation = Operation::transcribe;
  job.run_hash = kHashA;
  job.request_hash = std::string(63, 'a');         // too short
  job.job_hash = std::string(63, 'a') + "g";      // not hexadecimal
  job.scope_hash = kHashMixed;                     // either case is fine
  EXPECT_EQ(rec->begin(Stage::job, std::nullopt, {}, job), 1u);
  Fields audio;
  audio.audio_ms = 1500;
  audio.sample_rate = 16000;
  audio.invocation_hash = "";
  EXPECT_EQ(rec->begin(Stage::audio_read, 1, {7, 3}, audio), 2u);
  Fields http;
  http.http_status = 503;
  http.invocation_status = InvocationStatus::missing;
  rec->metadata(2, http);
  rec->end(2, Outcome::interrupted);
  rec->end(1, Outcome::succeeded);

  auto lines = lines_of(p.traces().at(0));
  ASSERT_EQ(lines.size(), 7u);
  for (auto& l : lines) l = mask_number(l, "offset_us");
  const std::vector<std::string> want = {
      R"({"dependencies":[],"fields":{"operation":"transcribe","run_hash":")" + kHashA + R"(","scope_hash":")" +
          kHashMixed + R"("},"kind":"start","offset_us":N,"parent_id":null,"schema_version":1,"span_id":1,"stage":"job"})",
      R"({"dependencies":[7,3],"fields":{"audio_ms":1500,"sample_rate":16000},"kind":"start","offset_us":N,"parent_id":1,"schema_version":1,"span_id":2,"stage":"audio_read"})",
      R"({"fields":{"http_status":503,"invocation_status":"missing"},"kind":"metadata","offset_us":N,"schema_version":1,"span_id":2})",
      R"({"kind":"end","offset_us":N,"outcome":"interrupted","schema_version":1,"span_id":2})",
      R"({"kind":"end","offset_us":N,"outcome":"succeeded","schema_version":1,"span_id":1})",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), want);
}

TEST(FileRecorder, NoRecorderWithoutConsent) {
  {
    vd::test::TempDir empty;  // no settings.json: nothing is created
    auto r = FileRecorder::create_expected(empty.path(), false, 0);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
  }
  Profile off(false, 0);
  auto r = FileRecorder::create_expected(off.root(), false, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(std::filesystem::exists(off.performance()));

  Profile gen(true, 5);
  auto other = FileRecorder::create_expected(gen.root(), true, 4);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(*other);
  auto unchecked = FileRecorder::create_expected(gen.root(), false, 4);
  ASSERT_TRUE(unchecked.ok());
  ASSERT_TRUE(*unchecked);
  EXPECT_EQ((*unchecked)->generation(), 5u);  // the generation found in the settings is kept
}

TEST(FileRecorder, TraceStopsForGoodWhenConsentChanges) {
  Profile p(true, 3);
  auto rec = make(p);
  ASSERT_TRUE(rec);
  rec->begin(Stage::job, std::nullopt, {}, {});
  p.set_consent(true, 4);  // consent given again under a new generation
  EXPECT_EQ(rec->begin(Stage::asr, 1, {}, {}), 2u);  // ids are still handed out
  p.set_consent(true, 3);  // even the old generation does not resume the trace
  rec->end(1, Outcome::succeeded);
  auto lines = lines_of(p.traces().at(0));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(R"("span_id":1,"stage":"job")"), std::string::npos);
}

TEST(FileRecorder, StopsAtTheLineLimitWithATruncationLine) {
  Profile p;
  auto rec = make(p);
  ASSERT_TRUE(rec);
  for (int i = 0; i < 19997; ++i) rec->end(1, Outcome::succeeded);
  EXPECT_EQ(lines_of(p.traces().at(0)).size(), 19999u);
  rec->end(1, Outcome::failed);
  rec->end(1, Outcome::failed);
  rec->begin(Stage::job, std::nullopt, {}, {});
  auto lines = lines_of(p.traces()[0]);
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(mask_number(lines.back(), "offset_us"), R"({"kind":"truncated","offset_us":N,"schema_version":1})");
  EXPECT_NE(lines[19998].find(R"("outcome":"succeeded")"), std::string::npos);
}

TEST(FileRecorder, StopsBeforeTheByteLimit) {
  Profile p;
  auto rec = make(p);
  ASSERT_TRUE(rec);
  const std::vector<uint64_t> deps(2000, 18446744073709551615ull);  // about 40 kB a line
  for (int i = 0; i < 120; ++i) rec->begin(Stage::merge, std::nullopt, deps, {});
  const auto path = p.traces().at(0);
  const auto size = std::filesystem::file_size(path);
  EXPECT_LE(size, kMaxTraceBytes);
  auto lines = lines_of(path);
  ASSERT_LT(lines.size(), 120u + 2u);
  EXPECT_EQ(mask_number(lines.back(), "offset_us"), R"({"kind":"truncated","offset_us":N,"schema_version":1})");
  // The event before the truncation line fitted the budget; the next one would not have.
  const auto before_truncation = size - lines.back().size() - 1;
  EXPECT_LE(before_truncation, kEventByteBudget);
  EXPECT_GT(before_truncation + lines[2].size() + 1, kEventByteBudget);
}

TEST(FileRecorder, ConcurrentSpansGetDistinctIdsAndWholeLines) {
  Profile p;
  auto rec = make(p);
  ASSERT_TRUE(rec);
  constexpr int kThreads = 6, kSpans = 150;
  std::vector<std::vector<uint64_t>> ids(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSpans; ++i) {
          Fields f;
          f.capture_index = static_cast<uint64_t>(i);
          uint64_t id = rec->begin(Stage::capture, std::nullopt, {}, f);
          ids[t].push_back(id);
          rec->end(id, Outcome::succeeded);
        }
      });
    }
  }
  std::set<uint64_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kSpans));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), static_cast<uint64_t>(kThreads * kSpans));

  auto lines = lines_of(p.traces().at(0));
  ASSERT_EQ(lines.size(), 2u + 2u * kThreads * kSpans);
  std::multiset<uint64_t> started, ended;
  for (size_t i = 2; i < lines.size(); ++i) {
    auto v = json::parse(lines[i]);
    ASSERT_TRUE(v.ok()) << lines[i];
    const uint64_t id = *v->find("span_id")->as_u64();
    (*v->find("kind")->as_string() == "start" ? started : ended).insert(id);
  }
  EXPECT_EQ(started, std::multiset<uint64_t>(all.begin(), all.end()));
  EXPECT_EQ(ended, started);
}

TEST(FileRecorder, FailingJobQueuesItsExecutionSummary) {
  Profile p(true, 2);
  auto rec = make(p);
  ASSERT_TRUE(rec);
  Fields job;
  job.operation = Operation::transcribe;
  job.run_hash = kHashA;
  const uint64_t root = rec->begin(Stage::job, std::nullopt, {}, job);
  const uint64_t asr = rec->begin(Stage::asr, root, {}, {});
  rec->end(asr, Outcome::failed);
  EXPECT_TRUE(diagnostics::load(p.root()).events.empty());  // only the root span's end summarises
  rec->end(root, Outcome::failed);

  const auto queue = diagnostics::load(p.root());
  ASSERT_EQ(queue.events.size(), 1u);
  const auto& event = queue.events[0];
  EXPECT_EQ(event.code, diagnostics::DiagnosticCode::ExecutionSummary);
  EXPECT_EQ(event.generation, 2u);
  ASSERT_TRUE(event.execution.has_value());
  EXPECT_TRUE(event.execution->observed_failure);
  ASSERT_EQ(event.execution->spans.size(), 2u);
  EXPECT_EQ(json::Value(event.execution->spans[0].fields).to_compact(),
            R"({"operation":"transcribe","run_hash":")" + kHashA + R"("})");

  // A transcription whose spans all succeed leaves no summary.
  Profile quiet(true, 2);
  auto other = make(quiet);
  const uint64_t id = other->begin(Stage::job, std::nullopt, {}, job);
  other->end(id, Outcome::succeeded);
  EXPECT_TRUE(diagnostics::load(quiet.root()).events.empty());
}

TEST(FileRecorder, CreationFailures) {
  {
    Profile p;
    std::ofstream(p.performance()) << "not a folder";
    auto r = FileRecorder::create_expected(p.root(), false, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "Invalid performance storage");
  }
  {
    Profile p;
    std::filesystem::create_directory_symlink(p.root(), p.performance());
    auto r = FileRecorder::create_expected(p.root(), false, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "Invalid performance storage");
  }
  {
    // 16 traces of live writers: none may go, so there is no room for another.
    Profile p;
    std::vector<std::shared_ptr<FileRecorder>> live;
    for (int i = 0; i < 16; ++i) live.push_back(make(p));
    ASSERT_EQ(p.traces().size(), 16u);
    auto r = FileRecorder::create_expected(p.root(), false, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "Performance storage is busy");
    EXPECT_EQ(p.traces().size(), 16u);
    EXPECT_EQ(p.entries().size(), 17u);  // no preparing file left behind
  }
  {
    Profile p;
    std::filesystem::create_directory(p.performance());
    std::ofstream(p.performance() / ".performance.lock");
    test::HeldLock held(p.performance() / ".performance.lock");
    EXPECT_FALSE(FileRecorder::create_expected(p.root(), false, 0).ok());
  }
}

TEST(FileRecorder, CreationKeepsTheFifteenNewestIdleTraces) {
  Profile p;
  for (int i = 0; i < 20; ++i) make(p);  // each recorder ends at once, leaving an unlocked trace
  ASSERT_EQ(p.traces().size(), 16u);     // every creation already trims to 15 plus itself
  auto rec = make(p);
  EXPECT_EQ(p.traces().size(), 16u);
}

class ProcessRecorder : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("ZOZOVEZOR_OPERATION_GENERATION"); }
};

TEST_F(ProcessRecorder, GenerationVariableAndConfigName) {
  struct Case {
    const char* env;  // nullptr: unset
    uint64_t settings_generation;
    bool traces;
  };
  const Case cases[] = {
      {nullptr, 9, true}, {"+12", 12, true}, {"12", 12, true},  {"12", 11, false},
      {"-1", 0, false},   {"abc", 0, false}, {"", 0, false},    {"18446744073709551616", 0, false},
      {"+", 0, false},    {"1 ", 1, false},  {"18446744073709551615", 18446744073709551615ull, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    Profile p(true, c.settings_generation);
    if (c.env) ::setenv("ZOZOVEZOR_OPERATION_GENERATION", c.env, 1);
    else ::unsetenv("ZOZOVEZOR_OPERATION_GENERATION");
    auto r = process_recorder(p.settings_path());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(static_cast<bool>(*r), c.traces);
  }
  ::unsetenv("ZOZOVEZOR_OPERATION_GENERATION");
  Profile p;
  std::filesystem::copy_file(p.settings_path(), p.root() / "config.json");
  for (auto path : {p.root() / "config.json", std::filesystem::path("settings.json")}) {
    auto r = process_recorder(path);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
  }
  EXPECT_FALSE(std::filesystem::exists(p.performance()));
}

}  // namespace
}  // namespace vd::performance
