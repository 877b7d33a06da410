#pragma once
// A speech service that hears exactly the words of each clip it is sent: it knows the audio a
// run imports (the same samples the engine decodes) and when each word of it is spoken, finds
// where an uploaded clip lies in that audio by its samples, and answers with the words whose
// middle lies inside the clip. Tests and traces use it to see what a transcript should read.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "support/fake_openai.hpp"

namespace vd::test {

struct SpokenWord {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text{};
};

// Words of each sentence spread over the sentence's span by their length: `sentences` holds
// (start_ms, end_ms, text).
std::vector<SpokenWord> words_of_sentences(
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>& sentences);

// What one clip was found to hold.
struct HeardClip {
  bool located = false;        // false: the samples were found nowhere (silence, or foreign audio)
  std::uint64_t start_ms = 0;  // where the clip begins in the reference audio
  std::uint64_t end_ms = 0;
  std::string text{};          // the words heard, separated by single spaces
};

class SpokenWords {
 public:
  // `reference`: mono 16-bit samples at `rate`, as the engine holds the imported audio.
  SpokenWords(std::vector<std::int16_t> reference, std::uint32_t rate, std::vector<SpokenWord> words);

  // Where a mono 16-bit WAV clip lies in the reference and the words it holds; not located
  // when its samples are found nowhere there (a clip of digital silence, for one).
  HeardClip hear(std::span<const std::uint8_t> wav) const;

  // Answers the OpenAI fake's transcription requests with the words of their "file" part and
  // keeps every clip heard, in the order answered.
  void serve(FakeOpenAi& openai);
  std::vector<HeardClip> heard() const;

 private:
  std::vector<std::int16_t> reference_;
  std::uint32_t rate_;
  std::vector<SpokenWord> words_;
  mutable std::mutex mutex_;
  std::vector<HeardClip> heard_;
};

}  // namespace vd::test
