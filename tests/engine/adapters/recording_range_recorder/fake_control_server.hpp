#pragma once
// A stand-in for the running recorder's control socket: binds `<root>/recorder.sock`, reads
// one request line per connection and answers with what the test's handler returns.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapters/continuous_recorder/control_socket.hpp"
#include "common/json.hpp"

namespace vd::test {

class FakeControlServer {
 public:
  using Handler = std::function<domain::RecorderControlResponse(domain::RecorderControlCommand)>;

  FakeControlServer(const std::filesystem::path& root, Handler handler) : handler_(std::move(handler)) {
    std::filesystem::create_directories(root);
    path_ = root / "recorder.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) std::abort();
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~FakeControlServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
    std::filesystem::remove(path_);
  }

  std::vector<domain::RecorderControlCommand> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  int count(domain::RecorderControlCommand c) {
    const auto all = commands();
    return static_cast<int>(std::count(all.begin(), all.end(), c));
  }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string line;
      char c;
      while (::read(client, &c, 1) == 1 && c != '\n') line.push_back(c);
      auto command = adapters::parse_control_request(line);
      if (command.ok()) {
        {
          std::lock_guard lock(mutex_);
          commands_.push_back(*command);
        }
        const std::string reply = json::to_compact(handler_(*command)) + "\n";
        (void)!::write(client, reply.data(), reply.size());
      }
      ::close(client);
    }
  }

  Handler handler_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::mutex mutex_;
  std::vector<domain::RecorderControlCommand> commands_;
  std::jthread thread_;
};

}  // namespace vd::test
