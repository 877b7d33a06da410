#include "application/ports/performance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/fake_span_recorder.hpp"

namespace {
using namespace vd::performance;

// Fields with one member set; every other member stays absent.
template <class Set>
Fields fields(Set set) {
  Fields f;
  set(f);
  return f;
}

struct Ok {
  bool good;
  bool ok() const { return good; }
};

TEST(PerformanceTrace, WithoutRecorderNothingIsRecorded) {
  std::thread([] {
    Span s = Span::begin(Stage::asr);
    EXPECT_EQ(s.id(), 0u);
    s.metadata(fields([](Fields& f) { f.audio_ms = 5; }));
    metadata(fields([](Fields& f) { f.audio_ms = 5; }));
    std::move(s).finish(Outcome::succeeded);
    EXPECT_TRUE(Context::current().dependencies.empty());
  }).join();
}

TEST(PerformanceTrace, ChainsSiblingsAndNestsMeasuredWork) {
  auto rec = std::make_shared<vd::test::FakeSpanRecorder>();
  Context::make(rec).enter([&] {
    Span a = Span::begin(Stage::capture);
    std::move(a).finish(Outcome::succeeded);
    Span b = Span::begin(Stage::merge);
    std::move(b).finish(Outcome::succeeded);
    auto r = measure(Stage::summary, [&] {
      metadata(fields([](Fields& f) { f.reason = Reason::ready; }));
      Span inner = Span::begin(Stage::asr);
      std::move(inner).finish(Outcome::succeeded);
      return Ok{false};
    });
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(Context::current().dependencies, std::vector<uint64_t>{3});
    dependencies({0, 5, 0, 7});
    EXPECT_EQ(Context::current().dependencies, (std::vector<uint64_t>{5, 7}));
    joined(0);
    joined(9);
    EXPECT_EQ(Context::current().dependencies, (std::vector<uint64_t>{5, 7, 9}));
  });
  EXPECT_EQ(rec->lines(), (std::vector<std::string>{
                            R"(begin 1 "capture" parent=none deps=)",
                            R"(end 1 "succeeded")",
                            R"(begin 2 "merge" parent=none deps=1)",
                            R"(end 2 "succeeded")",
                            R"(begin 3 "summary" parent=none deps=2)",
                            R"(meta 3 {"reason":"ready"})",
                            R"(begin 4 "asr" parent=3 deps=)",
                            R"(end 4 "succeeded")",
                            R"(end 3 "failed")",
                        }));
  EXPECT_TRUE(Context::current().dependencies.empty());
}

TEST(PerformanceTrace, UnwindingReportsIncompleteAndRestoresContext) {
  auto rec = std::make_shared<vd::test::FakeSpanRecorder>();
  Context::make(rec).enter([&] {
    try {
      measure(Stage::asr, [&]() -> Ok { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(Context::current().parent.has_value());
  });
  EXPECT_EQ(rec->lines().back(), R"(end 1 "incomplete")");
}

TEST(PerformanceTrace, WorkerThreadsJoinAsDependencies) {
  auto rec = std::make_shared<vd::test::FakeSpanRecorder>();
  Context::make(rec).enter([&] {
    Span run = Span::begin(Stage::job);
    const Context ctx = run.context();
    uint64_t worker_id = 0;
    std::thread t([&] {
      ctx.enter([&] {
        Span s = Span::begin(Stage::source, fields([](Fields& f) { f.source_index = 0; }));
        worker_id = s.id();
        std::move(s).finish(Outcome::succeeded);
      });
    });
    t.join();
    run.context().enter([&] {
      joined(worker_id);
      Span after = Span::begin(Stage::merge);
      std::move(after).finish(Outcome::succeeded);
    });
    // A span finished on a thread whose current recorder differs leaves that thread alone.
    std::thread([&] {
      Span foreign = Span::begin(Stage::asr);
      std::move(foreign).finish(Outcome::succeeded);
    }).join();
    std::move(run).finish(Outcome::succeeded);
  });
  EXPECT_EQ(rec->lines()[1], R"(begin 2 "source" parent=1 deps= {"source_index":0})");
  EXPECT_EQ(rec->lines()[3], R"(begin 3 "merge" parent=1 deps=2)");
}

TEST(PerformanceVocabulary, FieldsReadAndWrite) {
  EXPECT_EQ(vd::json::to_compact(Fields{}), "{}");
  auto f = vd::json::from_text<Fields>(R"({"model":"gpt4o_transcribe_diarize","other":1,"channels":2})");
  ASSERT_TRUE(f.ok()) << f.error().message;
  EXPECT_EQ(vd::json::to_compact(*f), R"({"channels":2,"model":"gpt4o_transcribe_diarize"})");
  EXPECT_EQ(vd::json::from_text<Fields>(R"({"channels":65536})").error().message,
            "invalid value: integer `65536`, expected u16 at line 1 column 17");
  EXPECT_EQ(vd::json::from_text<Fields>(R"({"sample_rate":4294967296})").error().message,
            "invalid value: integer `4294967296`, expected u32 at line 1 column 25");
  EXPECT_FALSE(vd::json::from_text<Fields>("[null]").ok());
  EXPECT_EQ(summary_model_label("gpt-6-luna"), Model::gpt6_luna);
  EXPECT_EQ(summary_model_label("apple-system-language-model"), Model::apple_language);
  EXPECT_EQ(summary_model_label("gpt-4.1"), Model::configured_summary);
}

}  // namespace
