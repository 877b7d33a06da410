#pragma once
// The stand-in for the SpeakerEmbedder port. A clip's vector is the next of `batch` (batch calls
// only, while any are left), else its label's entry in `by_label`, else its audio's (the bytes as
// text) in `by_audio`, else `single`. What it was asked is kept for the test to read.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/transcriber.hpp"

namespace vd::test {

class FakeEmbedder final : public ports::SpeakerEmbedder {
 public:
  std::string model = "m";
  std::vector<float> single{1, 0, 0};
  std::map<std::string, std::vector<float>> by_label;
  std::map<std::string, std::vector<float>> by_audio;
  std::deque<std::vector<float>> batch;
  std::optional<ports::SpeakerEmbedderError> error;  // batch calls fail with it
  bool drop_one = false;                             // a batch answers one embedding short
  std::function<void()> on_call;                     // runs first in each single call

  std::vector<std::string> labels;                // each single call's label
  std::vector<std::size_t> clip_sizes;            // each clip's audio bytes, single calls and batches
  std::vector<std::vector<std::string>> batches;  // each batch's labels
  std::vector<std::size_t> batch_sizes;           // each batch's clip count

  Result<domain::KnownSpeakerEmbedding, ports::SpeakerEmbedderError> embed_speaker(
      std::string_view label, const ports::RecordedAudio& sample) override {
    if (on_call) on_call();
    labels.emplace_back(label);
    clip_sizes.push_back(sample.bytes.size());
    return domain::KnownSpeakerEmbedding{std::string(label), model, vector_of(label, sample)};
  }

  Result<std::vector<domain::KnownSpeakerEmbedding>, ports::SpeakerEmbedderError> embed_speakers(
      const std::vector<ports::SpeakerClip>& clips) override {
    std::vector<std::string> batch_labels;
    for (const auto& c : clips) batch_labels.push_back(c.speaker_label);
    batches.push_back(std::move(batch_labels));
    batch_sizes.push_back(clips.size());
    if (error) return fail(*error);
    std::vector<domain::KnownSpeakerEmbedding> out;
    for (const auto& c : clips) {
      clip_sizes.push_back(c.audio.bytes.size());
      if (!batch.empty()) {
        out.push_back({c.speaker_label, model, batch.front()});
        batch.pop_front();
      } else {
        out.push_back({c.speaker_label, model, vector_of(c.speaker_label, c.audio)});
      }
    }
    if (drop_one && !out.empty()) out.pop_back();
    return out;
  }

 private:
  std::vector<float> vector_of(std::string_view label, const ports::RecordedAudio& audio) const {
    if (auto it = by_label.find(std::string(label)); it != by_label.end()) return it->second;
    if (auto it = by_audio.find(std::string(audio.bytes.begin(), audio.bytes.end())); it != by_audio.end()) {
      return it->second;
    }
    return single;
  }
};

}  // namespace vd::test
