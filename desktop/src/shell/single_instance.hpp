#pragma once
// One desktop per user and profile. The session bus names one instance per bus only: a start
// under another bus (another login of the same user, a nested or remote session) would open a
// second window on the same profile. The first instance therefore also holds an exclusive lock
// on a file in the desktop's state folder for its whole life, and listens beside it on a
// Unix-domain socket; a later start that finds the lock held hands its links to the running one
// through that socket and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop::shell {

class InstanceLock {
 public:
  // Takes the lock in `state_directory` (made 0700 when missing). None when another process
  // holds it; `error` is set instead when the lock cannot be tried at all.
  static std::unique_ptr<InstanceLock> take(const std::filesystem::path& state_directory, std::string& error);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Accepts the launches of later starts; `launched` runs on the main loop with their links
  // (possibly none). False when the socket cannot be made.
  bool listen(std::function<void(std::vector<std::string> links)> launched, std::string& error);

 private:
  InstanceLock(std::filesystem::path state_directory, int fd);
  std::filesystem::path state_directory_;
  int fd_ = -1;
  struct Listener;
  std::unique_ptr<Listener> listener_;
};

// In a later start: hands `links` to the instance that holds the lock of `state_directory`,
// waiting while that instance is still starting. False when it cannot be reached; `error` says
// why.
bool forward_launch(const std::filesystem::path& state_directory, const std::vector<std::string>& links,
                    std::string& error);

}  // namespace desktop::shell
