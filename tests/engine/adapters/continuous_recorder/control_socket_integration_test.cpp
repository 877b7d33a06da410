#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <fstream>

#include "adapters/recording_sources/file_recording_sources_store.hpp"
#include "engine/adapters/continuous_recorder/service_fixture.hpp"

namespace vd::test {
namespace {

using domain::RecorderControlCommand;
using domain::RecorderControlResponse;

int connect_to(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes (optionally closing the sending side) and returns everything the service
// wrote back before it closed the connection.
std::string raw_exchange(const std::filesystem::path& root, const std::string& bytes, bool half_close = true) {
  const int fd = connect_to(root / "recorder.sock");
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

class ControlSocket : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.wait_ready()); }
  TempDir tmp_;
  std::filesystem::path root_ = tmp_ / "rec";
  RunningService service_{root_, std::make_shared<FakeWorkers>()};
};

TEST_F(ControlSocket, RequestLinesAreParsedOrAnsweredWithAnError) {
  struct Case {
    std::string request;
    std::string reply_prefix;
  };
  const std::vector<Case> cases = {
      {"{\"command\":\"resume\",\"owner\":\"x\"}\n", "{\"result\":\"accepted\",\"command\":{\"command\":\"resume\"}}\n"},
      {"  {\"command\":\"rotate\"}  \n", "{\"result\":\"accepted\",\"command\":{\"command\":\"rotate\"}}\n"},
      {"{\"command\":\"request_permission\"}", "{\"result\":\"accepted\",\"command\":{\"command\":\"request_permission\"}}\n"},
      {"{}\n", "{\"result\":\"error\",\"message\":\"invalid recorder control request: "},
      {"hello\n", "{\"result\":\"error\",\"message\":\"invalid recorder control request: "},
      {"", "{\"result\":\"error\",\"message\":\"invalid recorder control request: "},
      {"{\"command\":\"explode\"}\n", "{\"result\":\"error\",\"message\":\"invalid recorder control request: "},
      // Only the first line counts.
      {"{\"command\":\"rotate\"}\n{\"command\":\"shutdown\"}\n", "{\"result\":\"accepted\",\"command\":{\"command\":\"rotate\"}}\n"},
  };
  for (const auto& c : cases) {
    const std::string reply = raw_exchange(root_, c.request);
    EXPECT_EQ(reply.rfind(c.reply_prefix, 0), 0u) << "request: " << c.request << "\nreply: " << reply;
  }
  EXPECT_FALSE(service_.done());
}

TEST_F(ControlSocket, ARequestLineBeyond64KiBIsRefusedUnparsed) {
  const std::string huge = "{\"command\":\"status\",\"pad\":\"" + std::string(70 * 1024, 'a') + "\"}\n";
  const std::string reply = raw_exchange(root_, huge, false);
  EXPECT_EQ(reply, "{\"result\":\"error\",\"message\":\"invalid recorder control request: request line exceeds 65536 "
                   "bytes\"}\n");
  // Just under the cap is still read and parsed.
  const std::string fits = "{\"command\":\"status\",\"pad\":\"" + std::string(60 * 1024, 'a') + "\"}\n";
  EXPECT_EQ(raw_exchange(root_, fits).rfind("{\"result\":\"status\"", 0), 0u);
}

TEST_F(ControlSocket, AClientThatSendsNothingIsDroppedAfterTheReadTimeout) {
  const int idle = connect_to(root_ / "recorder.sock");
  ASSERT_GE(idle, 0);
  // The service gives up on the idle client and goes on serving others.
  auto reply = adapters::send_recorder_control(root_, RecorderControlCommand::Status);
  EXPECT_TRUE(reply.ok()) << reply.error().text();
  char c;
  EXPECT_EQ(::recv(idle, &c, 1, 0), 0);
  ::close(idle);
}

// A client that sends a byte now and then, each within the read timeout, is cut off once its
// line has taken the whole timeout, and another client is served meanwhile.
TEST_F(ControlSocket, AClientThatTricklesItsLineIsCutOffAfterTheReadTimeout) {
  const int slow = connect_to(root_ / "recorder.sock");
  ASSERT_GE(slow, 0);
  const std::string line = "{\"command\":\"status\",\"pad\":\"" + std::string(40, 'a') + "\"}\n";
  std::atomic<std::size_t> sent{0};
  std::thread trickle([&] {
    for (char c : line) {
      if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) return;
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // The service waits for the trickling client, then serves this one.
  auto reply = adapters::send_recorder_control(root_, RecorderControlCommand::Status);
  EXPECT_TRUE(reply.ok()) << reply.error().text();
  // The trickling client got no reply: its connection was closed long before its line was whole.
  char c;
  EXPECT_LE(::recv(slow, &c, 1, 0), 0);  // end of stream, or a reset for the bytes left unread
  EXPECT_LT(sent.load(), line.size());
  ::shutdown(slow, SHUT_RDWR);
  trickle.join();
  ::close(slow);
  EXPECT_FALSE(service_.done());
}

TEST_F(ControlSocket, StatusShowsAnInvalidSourcesFileInThatReplyOnly) {
  std::ofstream(root_ / "sources.json") << "{not json";
  auto status = service_.status();
  ASSERT_TRUE(status.configuration.error.has_value());
  EXPECT_EQ(status.configuration.error->rfind("recording sources JSON: ", 0), 0u) << *status.configuration.error;
  std::filesystem::remove(root_ / "sources.json");
  EXPECT_FALSE(service_.status().configuration.error.has_value());
}

TEST_F(ControlSocket, ShutdownIsAcceptedAndTheSocketGoes) {
  EXPECT_EQ(raw_exchange(root_, "{\"command\":\"shutdown\"}\n"), "{\"result\":\"accepted\",\"command\":{\"command\":\"shutdown\"}}\n");
  EXPECT_TRUE(service_.finish().ok());
  auto after = adapters::send_recorder_control(root_, RecorderControlCommand::Status);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text().rfind("failed to connect recorder control socket " + (root_ / "recorder.sock").string() + ": ", 0),
            0u);
}

// A peer of another user is refused even when the file permissions would let it in.
TEST(ControlSocketPeer, AConnectionFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  auto listener = adapters::bind_control_socket(tmp.path());
  ASSERT_TRUE(listener.ok());
  ::chmod(listener->path.c_str(), 0666);
  auto shared = adapters::RecorderSharedState::make({}, false);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = connect_to(listener->path);
    if (fd < 0) ::_exit(4);
    const char req[] = "{\"command\":\"shutdown\"}\n";
    (void)::send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    const char answer = n > 0 ? 'R' : 'N';
    (void)::write(pipe_fds[1], &answer, 1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  diagnostics::LineLogger logger = diagnostics::LineLogger::standard_error(false);
  ASSERT_TRUE(eventually([&] {
    auto served = adapters::serve_control_connection(*listener, shared, tmp.path(), logger);
    return served.ok() && *served == adapters::ServeOutcome::Served;
  }));
  char answer = 0;
  ASSERT_EQ(::read(pipe_fds[0], &answer, 1), 1);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_EQ(answer, 'N');
  EXPECT_FALSE(shared.stop->load());
}

TEST(ControlClient, AWedgedRecorderCannotHangTheClient) {
  TempDir tmp;
  // Accepts (through the backlog) but never answers.
  auto listener = adapters::bind_control_socket(tmp.path());
  ASSERT_TRUE(listener.ok());
  const auto started = std::chrono::steady_clock::now();
  auto reply = adapters::send_recorder_control(tmp.path(), RecorderControlCommand::Status,
                                               {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "failed to read recorder control: timed out after 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // A listener whose backlog is full: connecting itself has to give up.
  TempDir full;
  const auto path = full / "recorder.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(c);
      break;
    }
    fillers.push_back(c);
  }
  auto connect_reply = adapters::send_recorder_control(full.path(), RecorderControlCommand::Status,
                                                       {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  ASSERT_FALSE(connect_reply.ok());
  EXPECT_EQ(connect_reply.error().text(),
            "failed to connect recorder control socket " + path.string() + ": timed out after 300 ms");
  for (int c : fillers) ::close(c);
  ::close(fd);
}

TEST(RecordingSourcesFile, SavesGuardRevisionsAndInvalidListsLeaveTheFileAlone) {
  TempDir tmp;
  adapters::FileRecordingSourcesStore store(tmp / "sources.json");
  auto empty = store.load();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->revision, 0u);
  domain::RecordingSources list;
  list.sources = {registered(domain::RecordingSource::microphone(), "Mic", true)};
  auto first = store.save(0, list);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(mode_of(tmp / "sources.json"), 0600u);
  EXPECT_EQ(mode_of(tmp / "sources.lock"), 0600u);
  auto stale = store.save(0, list);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().text(), "recording sources changed: expected revision 0, actual 1");

  struct Case {
    std::vector<domain::RegisteredRecordingSource> entries;
    std::string text;
  };
  const std::vector<Case> invalid = {
      {{registered(domain::RecordingSource::microphone(), "A", true),
        registered(domain::RecordingSource::microphone(), "B", false)},
       "each recording source may be registered only once"},
      {{registered(domain::RecordingSource::application("  "), "A", true)},
       "application bundle ID must be nonempty and contain no control characters"},
      {{registered(domain::RecordingSource::microphone(), " ", true)}, "source display name must be nonempty"},
  };
  for (const auto& c : invalid) {
    domain::RecordingSources bad;
    bad.sources = c.entries;
    auto saved = store.save(1, bad);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text(), c.text);
  }
  auto reloaded = store.load();
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(*reloaded, *first);

  std::ofstream(tmp / "sources.json", std::ios::trunc)
      << R"({"version":2,"revision":1,"saved_at_unix_ms":1,"sources":[]})";
  auto v2 = store.load();
  ASSERT_FALSE(v2.ok());
  EXPECT_EQ(v2.error().text(), "unsupported recording sources version: 2");
}

}  // namespace
}  // namespace vd::test
