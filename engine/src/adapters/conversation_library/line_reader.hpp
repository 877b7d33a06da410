#pragma once
// Reads a text file line by line through one buffer, so that a file of any length is read
// with memory bounded by its longest line. Used for the library's JSONL files, whose size
// grows with the length of a conversation while each line stays one record.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/files.hpp"
#include "common/result.hpp"
#include "common/text.hpp"

namespace vd::adapters {

class LineReader {
 public:
  // Longest line accepted: the whole-file bound of `read_file`, so that every file that read
  // whole is read line by line too.
  static constexpr std::size_t kMaxLineBytes = kDefaultReadLimit;

  // Opens a regular file; anything else is refused as `read_file` refuses it.
  static Result<LineReader, FileError> open(const std::filesystem::path& path,
                                            std::size_t max_line_bytes = kMaxLineBytes);

  // The next line, split at "\n" with one trailing "\r" removed, as `line`; it stays valid
  // until the next call. False at the end of the file or on failure (then `failed()`); a line
  // longer than the bound is a failure with EFBIG. A last line without "\n" is a line too.
  bool next(std::string_view& line);
  // Whether the last line `next` gave ended with "\n" (false for a last line without one).
  bool line_ended() const { return line_ended_; }
  bool failed() const { return error_.code != 0; }
  const FileError& error() const { return error_; }

 private:
  LineReader(UniqueFd fd, std::filesystem::path path, std::size_t capacity, std::size_t max_line_bytes);
  bool fill();

  UniqueFd fd_;
  std::filesystem::path path_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
  std::size_t max_line_ = 0;
  std::size_t begin_ = 0;    // start of the current line
  std::size_t scanned_ = 0;  // bytes from begin_ on already known to hold no "\n"
  std::size_t end_ = 0;      // end of the bytes read
  bool eof_ = false;
  bool line_ended_ = false;
  FileError error_;
};

// Each line of the file that holds more than white space, in file order (the records of a JSON
// Lines file, as `content_lines` finds them in a text), read line by line; `visit` returns false
// to stop early. The open or read error of the file is returned.
template <class Visit>
Result<void, FileError> for_each_content_line(const std::filesystem::path& path, Visit&& visit) {
  auto reader = LineReader::open(path);
  if (!reader) return fail(std::move(reader).error());
  std::string_view line;
  while (reader->next(line)) {
    if (trim_white_space(line).empty()) continue;
    if (!visit(line)) return {};
  }
  if (reader->failed()) return fail(reader->error());
  return {};
}

}  // namespace vd::adapters
