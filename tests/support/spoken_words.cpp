#include "support/spoken_words.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "common/json.hpp"
#include "support/wav_bytes.hpp"

namespace vd::test {

std::vector<SpokenWord> words_of_sentences(
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>& sentences) {
  std::vector<SpokenWord> out;
  for (const auto& [start, end, text] : sentences) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    std::size_t letters = 0;
    for (const auto& w : words) letters += w.size() + 1;
    std::size_t before = 0;
    for (const auto& w : words) {
      const std::uint64_t from = start + (end - start) * before / letters;
      before += w.size() + 1;
      out.push_back({from, start + (end - start) * before / letters, w});
    }
  }
  return out;
}

SpokenWords::SpokenWords(std::vector<std::int16_t> reference, std::uint32_t rate, std::vector<SpokenWord> words)
    : reference_(std::move(reference)), rate_(rate), words_(std::move(words)) {}

HeardClip SpokenWords::hear(std::span<const std::uint8_t> wav) const {
  HeardClip out;
  const auto samples = wav_samples(std::string(reinterpret_cast<const char*>(wav.data()), wav.size()));
  if (!samples || samples->empty()) return out;
  const std::vector<std::int16_t>& clip = *samples;
  // The loudest stretch of the clip is looked up, then the whole clip is compared there.
  const auto loudest = std::max_element(clip.begin(), clip.end(), [](std::int16_t a, std::int16_t b) {
    return std::abs(int{a}) < std::abs(int{b});
  });
  if (std::abs(int{*loudest}) < 64) return out;
  const std::size_t probe_at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, loudest - clip.begin() - 16));
  const std::size_t probe_end = std::min(clip.size(), probe_at + 32);
  const std::boyer_moore_horspool_searcher probe(clip.begin() + static_cast<std::ptrdiff_t>(probe_at),
                                                 clip.begin() + static_cast<std::ptrdiff_t>(probe_end));
  for (auto at = reference_.begin();;) {
    at = std::search(at, reference_.end(), probe);
    if (at == reference_.end()) return out;
    const std::size_t found = static_cast<std::size_t>(at - reference_.begin());
    ++at;
    if (found < probe_at || found - probe_at + clip.size() > reference_.size()) continue;
    const std::size_t offset = found - probe_at;
    if (!std::equal(clip.begin(), clip.end(), reference_.begin() + static_cast<std::ptrdiff_t>(offset))) continue;
    out.located = true;
    out.start_ms = offset * 1000 / rate_;
    out.end_ms = (offset + clip.size()) * 1000 / rate_;
    for (const SpokenWord& w : words_) {
      const std::uint64_t middle = w.start_ms + (w.end_ms - w.start_ms) / 2;
      if (middle < out.start_ms || middle >= out.end_ms) continue;
      if (!out.text.empty()) out.text += ' ';
      out.text += w.text;
    }
    return out;
  }
}

void SpokenWords::serve(FakeOpenAi& openai) {
  openai.answer_transcription([this](const ReceivedRequest& request, httplib::Response& res) {
    const auto file = std::find_if(request.form.begin(), request.form.end(),
                                   [](const FormPartSeen& p) { return p.name == "file"; });
    HeardClip clip;
    if (file != request.form.end()) {
      clip = hear(std::span(reinterpret_cast<const std::uint8_t*>(file->data.data()), file->data.size()));
    }
    reply_json(res, 200, json::Value(json::Object{{"text", clip.text}}).to_compact());
    const std::lock_guard lock(mutex_);
    heard_.push_back(std::move(clip));
  });
}

std::vector<HeardClip> SpokenWords::heard() const {
  const std::lock_guard lock(mutex_);
  return heard_;
}

}  // namespace vd::test
