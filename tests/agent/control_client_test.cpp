// The control-socket client against fake recorders listening on real Unix sockets: the
// request bytes, the answering peer's identity, the path limit, and answers that are split,
// late, unterminated, oversized or not objects.

#include "agent/core/control_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <thread>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using agent::AgentError;
using agent::socketRequest;
using Command = vd::domain::RecorderControlCommand;

// Serves one connection: reads what the client sends (until a line feed or the end), then
// runs `answer` with the connected descriptor.
class FakeRecorder {
 public:
  FakeRecorder(const fs::path& directory, std::function<void(int)> answer) : answer_(std::move(answer)) {
    listener_ = vd::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (directory / "recorder.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    thread_ = std::thread([this] {
      vd::UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
      if (connection.get() < 0) return;
      timeval tv{3, 0};
      ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char c;
      while (::read(connection.get(), &c, 1) == 1) {
        received_ += c;
        if (c == '\n') break;
      }
      answer_(connection.get());
    });
  }
  ~FakeRecorder() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  // What the client sent; valid after the exchange.
  std::string received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  std::function<void(int)> answer_;
  vd::UniqueFd listener_;
  std::thread thread_;
  std::string received_;
};

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::string error_text(const vd::Result<agent::RecorderResponse, AgentError>& r) {
  return r.ok() ? "<ok>" : r.error().message();
}

TEST(ControlClient, SendsOneCommandLineAndReturnsTheAnswerWithItsPeer) {
  vd::test::TempDir dir;
  FakeRecorder fake(dir.path(), [](int fd) { send_text(fd, R"({"result":"status","status":{"state":"active"}})" "\n"); });
  auto r = socketRequest(dir.path(), Command::Status, std::nullopt);
  ASSERT_TRUE(r.ok()) << error_text(r);
  EXPECT_EQ(fake.received(), "{\"command\":\"status\"}\n");
  EXPECT_EQ(fake.received().size(), 21u);
  EXPECT_EQ(vd::json::Value(r->message).to_compact(), R"({"result":"status","status":{"state":"active"}})");
  // The fake runs in this process: the peer is this process, with its session and start time.
  EXPECT_EQ(r->peer, agent::peerOfProcess(::getpid()));
  EXPECT_NE(r->peer.sessionID, 0);
}

TEST(ControlClient, ExpectedPeerMustMatchBeforeAnythingIsSent) {
  vd::test::TempDir dir;
  const auto self = *agent::peerOfProcess(::getpid());
  {
    FakeRecorder fake(dir.path(), [](int fd) { send_text(fd, R"({"result":"accepted","command":"pause"})" "\n"); });
    auto r = socketRequest(dir.path(), Command::Pause, self);
    EXPECT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(fake.received(), "{\"command\":\"pause\"}\n");
  }
  for (auto other : {agent::RecorderPeer{self.processID, self.sessionID, self.version + 1},
                     agent::RecorderPeer{self.processID + 1, self.sessionID, self.version},
                     agent::RecorderPeer{self.processID, self.sessionID + 1, self.version}}) {
    fs::remove(dir / "recorder.sock");
    FakeRecorder fake(dir.path(), [](int) {});
    auto r = socketRequest(dir.path(), Command::Shutdown, other);
    EXPECT_EQ(error_text(r), "Recorder changed before control request");
    EXPECT_EQ(fake.received(), "");
  }
}

TEST(ControlClient, SocketPathLimitAndMissingRecorder) {
  vd::test::TempDir dir;
  // Pad the folder so that <folder>/recorder.sock is exactly 103 bytes.
  const std::size_t base = (dir.path() / "recorder.sock").string().size();
  ASSERT_LT(base + 2, 103u);
  const fs::path fits = dir / std::string(103 - base - 1, 'a');
  fs::create_directories(fits);
  ASSERT_EQ((fits / "recorder.sock").string().size(), 103u);
  {
    FakeRecorder fake(fits, [](int fd) { send_text(fd, "{}\n"); });
    EXPECT_EQ(error_text(socketRequest(fits, Command::Status, std::nullopt)), "<ok>");
  }
  const fs::path too_long = dir / std::string(103 - base, 'b');
  fs::create_directories(too_long);
  EXPECT_EQ(error_text(socketRequest(too_long, Command::Status, std::nullopt)), "Socket path is too long");

  EXPECT_EQ(error_text(socketRequest(dir.path(), Command::Status, std::nullopt)), "Recorder is unavailable");
  // A socket file whose server has gone.
  { FakeRecorder gone(dir.path(), [](int) {}); (void)socketRequest(dir.path(), Command::Status, std::nullopt); }
  EXPECT_TRUE(fs::exists(dir / "recorder.sock"));
  EXPECT_EQ(error_text(socketRequest(dir.path(), Command::Status, std::nullopt)), "Recorder is unavailable");
}

TEST(ControlClient, AnswersThatAreSplitLateUnterminatedOrNotObjects) {
  const std::string big = R"({"result":"status","pad":")" + std::string(5000, 'x') + "\"}\n";
  struct Case {
    std::string name;
    std::function<void(int)> answer;
    std::string error;  // "<ok>" for success; "json:" prefix for a JSON reader error
  };
  const std::vector<Case> cases{
      {"answer in pieces",
       [](int fd) {
         send_text(fd, R"({"result":)");
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         send_text(fd, R"("accepted"})" "\n");
       },
       "<ok>"},
      {"5000-byte answer", [&](int fd) { send_text(fd, big); }, "<ok>"},
      {"complete object without a line feed, then closed", [](int fd) { send_text(fd, R"({"result":"accepted"})"); },
       "Recorder did not respond"},
      {"no answer within the receive time-out",
       [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }, "Recorder did not respond"},
      {"an array", [](int fd) { send_text(fd, "[1,2]\n"); }, "Invalid recorder response"},
      {"two objects in one burst", [](int fd) { send_text(fd, "{\"a\":1}\n{\"b\":2}\n"); }, "json:"},
      {"not JSON", [](int fd) { send_text(fd, "hello\n"); }, "json:"},
  };
  for (const auto& c : cases) {
    vd::test::TempDir dir;
    FakeRecorder fake(dir.path(), c.answer);
    const auto started = std::chrono::steady_clock::now();
    auto r = socketRequest(dir.path(), Command::Status, std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.error == "json:") {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, AgentError::Kind::json) << c.name << ": " << r.error().text;
    } else {
      EXPECT_EQ(error_text(r), c.error) << c.name;
    }
    if (c.name.starts_with("no answer")) {
      EXPECT_GE(took, std::chrono::milliseconds(900));
    }
  }
}

TEST(ControlClient, OversizedAnswerIsCutAtTheCapAndParsedAsItIs) {
  vd::test::TempDir dir;
  std::atomic<bool> stop{false};
  // Two megabytes of an unterminated string, and the connection kept open: the client must
  // stop reading at the cap instead of waiting for a line feed that never comes.
  FakeRecorder fake(dir.path(), [&](int fd) {
    std::string chunk = R"({"pad":")" + std::string(64 * 1024, 'x');
    for (int i = 0; i < 32 && !stop; ++i) {
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
      chunk.assign(64 * 1024, 'x');
    }
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  auto r = socketRequest(dir.path(), Command::Status, std::nullopt);
  stop = true;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AgentError::Kind::json) << r.error().text;
}

TEST(ControlClient, OwnLoginSessionIsNeverZero) {
  auto id = agent::currentLoginSessionID();
  ASSERT_TRUE(id.ok()) << id.error().text;
  EXPECT_NE(*id, 0);
}

}  // namespace
