#pragma once
// The stand-in for the desktop's Opener port: notes every call ("open <path>", "reveal <path>",
// "open_link <url>") and the links it was given, and answers each kind with the result the test
// set (success by default). A link that opens is then handed to `on_link`, as a browser would be
// given it. Any thread may call it.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "backend/core/context.hpp"

namespace desktop::test {

class FakeOpener final : public backend::Opener {
 public:
  backend::Result<void> open_result{};
  backend::Result<void> reveal_result{};
  backend::Result<void> link_result{};
  std::function<void(const std::string& url)> on_link;

  backend::Result<void> open(const std::filesystem::path& path) override {
    note("open " + path.string());
    return open_result;
  }
  backend::Result<void> reveal(const std::filesystem::path& path) override {
    note("reveal " + path.string());
    return reveal_result;
  }
  backend::Result<void> open_link(const std::string& url) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back("open_link " + url);
      links_.push_back(url);
    }
    if (!link_result.ok()) return link_result;
    if (on_link) on_link(url);
    return {};
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> links() const {
    std::lock_guard lock(mutex_);
    return links_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    links_.clear();
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> links_;
};

}  // namespace desktop::test
