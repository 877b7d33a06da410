#include "diagnostics/line_logger.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace vd::diagnostics {
namespace {

// A logger sink on a pipe; `drain` returns what was written so far.
class PipeSink {
 public:
  PipeSink() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    write_ = fds[1];
    sink = std::make_shared<LogSink>(write_);
  }
  ~PipeSink() {
    ::close(read_);
    if (write_ >= 0) ::close(write_);
  }
  std::string drain() {
    close_write();
    return read_to_end();
  }
  void close_write() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  std::string read_to_end() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  std::shared_ptr<LogSink> sink;

 private:
  int read_ = -1;
  int write_ = -1;
};

TEST(LineLoggerTest, LinesCarryLevelAndLabelsInOrder) {
  PipeSink pipe;
  LineLogger root(pipe.sink, true);
  LineLogger capture = root.with_label("capture");
  LineLogger mic = capture.with_source(SourceKind::Microphone);
  ASSERT_TRUE(root.info("plain").ok());
  ASSERT_TRUE(mic.debug("two\nlines").ok());
  ASSERT_TRUE(capture.info("").ok());  // with_source did not change `capture`
  ASSERT_TRUE(root.with_source(SourceKind::System).clone().info("x").ok());
  ASSERT_TRUE(root.with_label("application:com.example [a]").info("kept verbatim").ok());
  EXPECT_EQ(pipe.drain(),
            "[info] plain\n"
            "[debug] [capture] [microphone] two\nlines\n"
            "[info] [capture] \n"
            "[info] [system] x\n"
            "[info] [application:com.example [a]] kept verbatim\n");
}

TEST(LineLoggerTest, DebugIsSilentWhenOff) {
  PipeSink pipe;
  LineLogger logger(pipe.sink, false);
  EXPECT_TRUE(logger.with_label("capture").debug("hidden").ok());
  EXPECT_TRUE(logger.info("shown").ok());
  EXPECT_EQ(pipe.drain(), "[info] shown\n");
}

TEST(LineLoggerTest, WriteFailureIsReturnedAndLoggerStaysUsable) {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  LineLogger logger(std::make_shared<LogSink>(fds[1]), true);
  auto r = logger.info("lost");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::errc::broken_pipe);
  EXPECT_FALSE(logger.debug("again").ok());
  ::close(fds[1]);
}

TEST(LineLoggerTest, ConcurrentCopiesWriteWholeLines) {
  PipeSink pipe;
  LineLogger root(pipe.sink, false);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::string drained;
  std::thread reader([&] { drained = pipe.read_to_end(); });
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        LineLogger mine = root.with_label("worker-" + std::to_string(t));
        for (int i = 0; i < kLines; ++i) ASSERT_TRUE(mine.info(std::string(100, static_cast<char>('a' + t))).ok());
      });
    }
  }
  pipe.close_write();
  reader.join();
  std::size_t count = 0;
  for (std::size_t pos = 0, nl; (nl = drained.find('\n', pos)) != std::string::npos; pos = nl + 1, ++count) {
    std::string line = drained.substr(pos, nl - pos);
    ASSERT_EQ(line.size(), std::string("[info] [worker-0] ").size() + 100) << line;
    char tag = line[line.size() - 1];
    EXPECT_EQ(line, "[info] [worker-" + std::to_string(tag - 'a') + "] " + std::string(100, tag));
  }
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace vd::diagnostics
