#pragma once
// A desktop job as the desktop runs and cancels it: a process leading a process group of its
// own runs `work`, which starts a worker that writes its process id and a line feed to
// `pid_file` and then waits; the job is cancelled with SIGTERM to its whole group. Success when
// the worker has ended with its job.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/files.hpp"
#include "support/eventually.hpp"

namespace vd::test {

// False once `pid` has ended (gone, or a zombie nobody has reaped yet).
inline bool process_alive(int pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat.ok()) return false;
  const auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

inline ::testing::AssertionResult worker_ends_with_cancelled_job(const std::function<void()>& work,
                                                                 const std::filesystem::path& pid_file) {
  const pid_t job = ::fork();
  if (job < 0) return ::testing::AssertionFailure() << "fork failed";
  if (job == 0) {
    ::setpgid(0, 0);
    work();
    ::_exit(0);
  }
  ::setpgid(job, job);
  int worker = 0;
  const bool started = eventually(
      [&] {
        auto text = read_file(pid_file);
        if (!text.ok() || text->empty() || text->back() != '\n') return false;
        worker = std::stoi(*text);
        return worker > 0;
      },
      std::chrono::seconds(60));
  if (!started) {
    ::kill(-job, SIGKILL);
    ::waitpid(job, nullptr, 0);
    return ::testing::AssertionFailure() << "the worker never started";
  }
  ::kill(-job, SIGTERM);
  int status = 0;
  ::waitpid(job, &status, 0);
  if (eventually([&] { return !process_alive(worker); }, std::chrono::seconds(20))) {
    return ::testing::AssertionSuccess();
  }
  ::kill(worker, SIGKILL);
  return ::testing::AssertionFailure() << "worker " << worker << " outlived its cancelled job";
}

}  // namespace vd::test
