// Reading a file line by line through a buffer gives the lines of splitting the whole text,
// however long the lines are, and refuses a line over the bound.

#include "adapters/conversation_library/line_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using vd::adapters::LineReader;

// The plain reading: split at "\n", one trailing "\r" removed, a last line without "\n" kept.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    pos = nl + 1;
  }
  return out;
}

struct Read {
  std::vector<std::string> lines;
  int error = 0;
};

Read read_lines(const std::filesystem::path& path, size_t max_line = LineReader::kMaxLineBytes) {
  Read out;
  auto reader = LineReader::open(path, max_line);
  if (!reader) {
    out.error = reader.error().code;
    return out;
  }
  std::string_view line;
  while (reader->next(line)) out.lines.emplace_back(line);
  if (reader->failed()) out.error = reader->error().code;
  return out;
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(LineReader, GivesTheLinesOfTheWholeTextOnRandomFiles) {
  vd::test::TempDir dir;
  const auto path = dir / "f.jsonl";
  std::mt19937 rng(7);
  for (const std::string fixed : {"", "\n", "a", "a\n", "a\r\n\r\nb", "\r", "a\n\nb\n\n"}) {
    write(path, fixed);
    EXPECT_EQ(read_lines(path).lines, split(fixed)) << fixed;
  }
  for (int round = 0; round < 40; ++round) {
    std::string text;
    const int lines = static_cast<int>(rng() % 50);
    for (int i = 0; i < lines; ++i) {
      // Mostly short lines, now and then one longer than the read buffer.
      const size_t length = rng() % 8 == 0 ? rng() % (300u << 10) : rng() % 300;
      text.append(length, static_cast<char>('a' + i % 26));
      if (rng() % 5 == 0) text.push_back('\r');
      if (i + 1 < lines || rng() % 2 == 0) text.push_back('\n');
    }
    write(path, text);
    const Read got = read_lines(path);
    EXPECT_EQ(got.error, 0);
    ASSERT_EQ(got.lines, split(text)) << "round " << round;
  }
}

TEST(LineReader, ALineOverTheBoundFailsAndShorterOnesPass) {
  vd::test::TempDir dir;
  const auto path = dir / "f.jsonl";
  const std::string at_bound(300u << 10, 'x');
  write(path, "a\n" + at_bound + "\nb");
  Read r = read_lines(path, at_bound.size());
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.lines.size(), 3u);
  for (const std::string& text : {"a\n" + at_bound + "x\nb\n", "a\n" + at_bound + "x"}) {
    write(path, text);
    r = read_lines(path, at_bound.size());
    EXPECT_EQ(r.error, EFBIG);
    EXPECT_EQ(r.lines, std::vector<std::string>{"a"});  // the lines before it were read
  }
  EXPECT_EQ(read_lines(dir / "missing").error, ENOENT);
  EXPECT_EQ(read_lines(dir.path()).error, EISDIR);
}

}  // namespace
