// Delivery to a loopback fake of the error-reporting service, and the uncaught-exception hook.

#include "diagnostics/delivery.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "diagnostics/queueing.hpp"
#include "engine/adapters/performance/profile.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/fake_server.hpp"

namespace vd::diagnostics {
namespace {

namespace fs = std::filesystem;
using performance::test::Profile;

const std::string kKey = "0123456789abcdef0123456789abcdef";

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("POST", "/api/42/envelope/", [this](const vd::test::ReceivedRequest&, httplib::Response& res) {
      if (huge_answer_) {
        vd::test::reply_streamed(res, std::uint64_t{1} << 30, false, status_);
        return;
      }
      res.status = status_;
      if (status_ == 301) res.set_header("Location", server_.base_url() + "/moved");
    });
    server_.route("POST", "/moved", [](const vd::test::ReceivedRequest&, httplib::Response& res) { res.status = 200; });
    const std::string dsn = "http://" + kKey + "@127.0.0.1:" + std::to_string(server_.port()) + "/42";
    ::setenv("VIDUZA_DAZO_DIAGNOSTICS_DSN", dsn.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("VIDUZA_DAZO_DIAGNOSTICS_DSN"); }

  void queue_code(DiagnosticCode code, std::optional<Execution> execution = std::nullopt) {
    enqueue(profile_.root(), code, std::string("12-34"), {Frame{"vd::main()", 12}, Frame{"run", std::nullopt}}, false,
            0, Correlation{.attempt_id = "attempt-1-2"}, std::move(execution));
  }
  std::vector<std::string> sent_ids() {
    std::vector<std::string> ids;
    for (const auto& r : server_.requests()) {
      if (r.path != "/api/42/envelope/") continue;
      ids.push_back(json::parse(r.body.substr(0, r.body.find('\n')))->find("event_id")->as_string()[0]);
    }
    return ids;
  }

  Profile profile_{true, 3};
  vd::test::FakeServer server_;
  int status_ = 200;
  bool huge_answer_ = false;  // a success whose body goes on far beyond a receipt
};

std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = body.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(body.substr(start, nl - start));
  EXPECT_EQ(start, body.size()) << "the body ends with a line feed";
  return lines;
}

TEST_F(Delivery, PostsOneEnvelopeWithTheServiceHeaders) {
  queue_code(DiagnosticCode::CloudAsrFailed);
  const Event event = load(profile_.root()).events.front();
  flush(profile_.root());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.header("X-Sentry-Auth"), "Sentry sentry_version=7,sentry_key=" + kKey + ",sentry_client=zozovezor/0.1");
  EXPECT_EQ(r.header("Content-Type"), "application/x-sentry-envelope");
  const auto lines = lines_of(r.body);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"event_id":")" + event.id + R"("})");
  EXPECT_EQ(lines[1], R"({"type":"event"})");

  const std::string build = json::to_value(*event.build_info).to_compact();
  const std::string expected =
      R"({"breadcrumbs":{"values":[]},"contexts":{"build":)" + build + R"(,"os":{"name":"macOS","version":")" +
      event.os_version + R"("},"runtime":{"name":"Zozovezor bundled runtime","version":")" +
      std::string(kRuntimeVersion) + R"("}},"environment":"prd","event_id":")" + event.id +
      R"x(","exception":{"values":[{"stacktrace":{"frames":[{"function":"vd::main()","in_app":true,"lineno":12},{"function":"run","in_app":true,"lineno":null}]},"type":"cloud_asr_failed","value":"cloud_asr_failed"}]},)x"
      R"("extra":{"correlation":{"attempt_id":"attempt-1-2","invocation_id":null,"previous_request_id":null,"scope_id":null},"request_id":"12-34"},)"
      R"("fingerprint":["zozovezor","cloud_asr_failed"],"level":"error","logger":"zozovezor.diagnostics","message":"cloud_asr_failed","platform":"native","release":")" +
      event.release + R"(","tags":{"error_classification":"cloud_asr_failed","operation":"asr"},"timestamp":)" +
      json::Value(static_cast<double>(event.at) / 1000.0).to_compact() + R"(,"user":{"ip_address":"0.0.0.0"}})";
  EXPECT_EQ(lines[2], expected);
}

TEST_F(Delivery, AcceptedEventLeavesWithAReceipt) {
  status_ = 202;
  queue_code(DiagnosticCode::CloudFailed);
  const std::string id = load(profile_.root()).events.front().id;
  flush(profile_.root());
  Queue q = load(profile_.root());
  EXPECT_TRUE(q.events.empty());
  ASSERT_EQ(q.receipts.size(), 1u);
  EXPECT_EQ(q.receipts[0].event_id, id);
  EXPECT_EQ(q.receipts[0].outcome, Outcome::IngestionAccepted);
}

TEST_F(Delivery, FailedSendKeepsTheEventAndEndsThePass) {
  for (const auto& [status, huge] : {std::pair{503, false}, std::pair{301, false}, std::pair{200, true}}) {
    status_ = status;
    huge_answer_ = huge;
    fs::remove_all(diagnostics_dir(profile_.root()));
    server_.clear_requests();
    queue_code(DiagnosticCode::CloudFailed);
    queue_code(DiagnosticCode::AudioReadFailed);
    const Queue before = load(profile_.root());
    flush(profile_.root());
    Queue q = load(profile_.root());
    EXPECT_EQ(q.events.size(), 2u) << status;
    ASSERT_EQ(q.receipts.size(), 1u) << status;
    EXPECT_EQ(q.receipts[0].outcome, Outcome::SendFailed);
    EXPECT_EQ(q.receipts[0].event_id, before.events.front().id);
    flush(profile_.root());
    EXPECT_EQ(sent_ids(), (std::vector<std::string>{before.events[0].id, before.events[0].id})) << status;
    EXPECT_EQ(server_.request_count(), 2u) << "a redirect is not followed";
  }
}

TEST_F(Delivery, LimitBoundsThePass) {
  queue_code(DiagnosticCode::CloudFailed);
  queue_code(DiagnosticCode::AudioReadFailed);
  flush_transport(profile_.root(), 1);
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(load(profile_.root()).events.size(), 1u);
  flush(profile_.root());
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(Delivery, OtherGenerationAndConsentOffAreNeverSent) {
  queue_code(DiagnosticCode::CloudFailed);
  profile_.set_consent(true, 4);
  flush(profile_.root());
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(load(profile_.root()).events.empty());

  profile_.set_consent(true, 4);
  queue_code(DiagnosticCode::AudioReadFailed);
  profile_.set_consent(false, 4);
  flush(profile_.root());
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(queue_path(profile_.root())));
}

TEST_F(Delivery, ExecutionSummaryIsSentAsInformation) {
  Execution e = Execution::make();
  performance::Fields f;
  f.run_hash = std::string(64, 'c');
  e.begin(1, std::nullopt, performance::Stage::job, f, 0);
  queue_code(DiagnosticCode::ExecutionSummary, e.end(1, performance::Outcome::failed, 5));
  const json::Value p = payload(load(profile_.root()).events.front());
  EXPECT_EQ(p.find("level")->as_string()[0], "info");
  EXPECT_EQ(p.find("exception"), nullptr);
  EXPECT_EQ(p.find("tags")->to_compact(),
            R"({"error_classification":"execution_summary","operation":"execution","run_hash":")" +
                std::string(64, 'c') + R"("})");
  EXPECT_NE(p.find("extra")->find("execution"), nullptr);
}

TEST(Payload, NoFramesMeansNoStacktrace) {
  Event e;
  e.code = DiagnosticCode::RecorderExit;
  const json::Value p = payload(e);
  EXPECT_EQ(p.find("exception")->to_compact(), R"({"values":[{"type":"recorder_exit","value":"recorder_exit"}]})");
  EXPECT_EQ(p.find("tags")->find("operation")->as_string()[0], "recording");
}

TEST(Symbols, OnlyPlainNamesOfAtMost200Bytes) {
  EXPECT_TRUE(acceptable_symbol("vd::run(std::vector<int, std::allocator<int> > const&)"));
  EXPECT_TRUE(acceptable_symbol(std::string(200, 'a')));
  EXPECT_FALSE(acceptable_symbol(std::string(201, 'a')));
  EXPECT_FALSE(acceptable_symbol(""));
  EXPECT_FALSE(acceptable_symbol("vd::{lambda()#1}::operator()"));
  EXPECT_FALSE(acceptable_symbol("f(char*)"));
}

// Ending the process waits for the delivery request in flight, never for the rest of a pass
// behind a slow but healthy service.
TEST(DeliveryThread, StopWaitsOnlyForTheRequestInFlight) {
  Profile profile(true, 3);
  constexpr int kQueued = 8;
  Queue queue;
  for (int i = 0; i < kQueued; ++i) {
    Event e;
    e.id = std::string(31, 'a') + std::to_string(i);
    e.at = vd::test::wall_clock_ms();
    e.generation = 3;
    e.code = DiagnosticCode::CloudFailed;
    e.release = "zozovezor@1+0";
    e.environment = std::string(kEnvironment);
    e.os_version = "12";
    queue.events.push_back(std::move(e));
  }
  ASSERT_TRUE(save(profile.root(), queue).ok());

  // The process is forked before the fake server starts any thread; it learns the port by a pipe
  // and stops when the test writes to the other one.
  int to_child[2];
  int stops[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(stops), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int port = 0;
    if (::read(to_child[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) ::_exit(2);
    const std::string dsn = "http://" + kKey + "@127.0.0.1:" + std::to_string(port) + "/42";
    ::setenv("VIDUZA_DAZO_DIAGNOSTICS_DSN", dsn.c_str(), 1);
    start(profile.root());
    char go = 0;
    if (::read(stops[0], &go, 1) != 1) ::_exit(2);
    stop();
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(stops[0]);
  vd::test::FakeServer server;
  server.route("POST", "/api/42/envelope/", [](const vd::test::ReceivedRequest&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    res.status = 200;
  });
  const int port = server.port();
  ASSERT_EQ(::write(to_child[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  // The thread's first pass begins about half a minute after the start.
  const bool begun = vd::test::eventually([&] { return !server.requests().empty(); }, std::chrono::seconds(120));
  ASSERT_EQ(::write(stops[1], "x", 1), 1);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ::close(to_child[1]);
  ::close(stops[1]);
  ASSERT_TRUE(begun);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  // At most the request seen and one begun before the stop; the rest of the pass never ran.
  EXPECT_LE(server.requests().size(), 2u);
  EXPECT_GE(load(profile.root()).events.size(), static_cast<std::size_t>(kQueued - 2));
}

[[gnu::noinline]] void throw_from_here() {
  throw std::runtime_error("forced");
}

TEST(UncaughtException, QueuesAnEnginePanicWithFrames) {
  Profile profile(true, 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    start(profile.root());
    // A thread of its own, so that no handler of the test runner catches the exception.
    std::thread(throw_from_here).join();
    ::_exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGABRT);

  Queue q = load(profile.root());
  ASSERT_EQ(q.events.size(), 1u);
  const Event& e = q.events[0];
  EXPECT_EQ(e.code, DiagnosticCode::EnginePanic);
  ASSERT_FALSE(e.frames.empty());
  EXPECT_LE(e.frames.size(), 20u);
  auto position = [&](std::string_view name) {
    return std::find_if(e.frames.begin(), e.frames.end(),
                        [&](const Frame& f) { return f.function.find(name) != std::string::npos; }) -
           e.frames.begin();
  };
  const auto thrower = position("throw_from_here");
  ASSERT_LT(thrower, static_cast<long>(e.frames.size()));
  // Outermost first: the throwing function comes before the hook that collected the frames.
  EXPECT_LT(thrower, position("collect_frames"));
  EXPECT_TRUE(std::all_of(e.frames.begin(), e.frames.end(), [](const Frame& f) { return acceptable_symbol(f.function); }));
}

}  // namespace
}  // namespace vd::diagnostics
