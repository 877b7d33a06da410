#pragma once
// The capture use cases' test helpers: speech-like audio whose every second carries a marker, a
// transcriber that recognises the markers, and the shared fakes of the other ports.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application/ports/transcriber.hpp"
#include "support/fake_capture_store.hpp"
#include "support/fake_interrupt.hpp"
#include "support/fake_logger.hpp"
#include "support/fake_progress.hpp"
#include "support/fake_recorder.hpp"
#include "support/fake_span_recorder.hpp"
#include "support/fake_title_generator.hpp"
#include "support/fake_transcriber.hpp"
#include "support/wav_bytes.hpp"

namespace vd::test {

inline constexpr uint32_t kRate = 8000;
// When the recording under test started (Unix ms).
inline constexpr uint64_t kStartedAt = 1'700'000'000'000;

// The samples of a WAV the product wrote; none when it is no WAV.
inline std::vector<int16_t> samples_from_wav(const std::vector<uint8_t>& wav) {
  return wav_samples(wav).value_or(std::vector<int16_t>{});
}

// Speech-like PCM: a voiced tone under a syllable envelope, with a marker sample at the start
// of every second (30000 - second) so a transcriber can tell where a window lies.
inline std::vector<int16_t> speech_like_pcm(uint64_t seconds) {
  std::vector<int16_t> samples(seconds * kRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double envelope = std::fabs(std::sin(2 * M_PI * 3.0 * t));
    samples[i] = static_cast<int16_t>(3000.0 * envelope * std::sin(2 * M_PI * 180.0 * t));
    if (i % kRate == 0) samples[i] = static_cast<int16_t>(30000 - i / kRate);
  }
  return samples;
}

// Seconds (absolute) found in a window, with their offset in the window in milliseconds.
inline std::vector<std::pair<uint64_t, uint64_t>> markers(const std::vector<uint8_t>& wav) {
  std::vector<std::pair<uint64_t, uint64_t>> found;
  const auto samples = samples_from_wav(wav);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] > 20000) found.emplace_back(30000 - samples[i], i * 1000 / kRate);
  }
  return found;
}

inline std::string block_text(uint64_t second) {
  char text[32];
  std::snprintf(text, sizeof text, "seg%03llu.", static_cast<unsigned long long>(second));
  return text;
}

// The transcriber fake answering as a recogniser of the markers of speech_like_pcm: one segment
// per five-second block. Failures and delays are scripted by the window's first second.
class ScriptedTranscriber : public FakeTranscriber {
 public:
  std::map<uint64_t, ports::TranscriberError> failures;       // by window start second
  std::map<uint64_t, std::chrono::milliseconds> delays;       // by window start second
  std::string speaker = "SPEAKER_1";

  ScriptedTranscriber() {
    answer = [this](const std::vector<uint8_t>& wav) { return recognise(wav); };
  }

  std::mutex mutex;
  std::vector<uint64_t> windows;  // window start seconds, in call order

 private:
  Reply recognise(const std::vector<uint8_t>& wav) {
    const auto found = markers(wav);
    const uint64_t first = found.empty() ? 0 : found.front().first;
    {
      std::lock_guard lock(mutex);
      windows.push_back(first);
    }
    if (auto d = delays.find(first); d != delays.end()) std::this_thread::sleep_for(d->second);
    if (auto f = failures.find(first); f != failures.end()) return fail(f->second);
    domain::DiarizedTranscript transcript;
    const uint64_t window_ms = (samples_from_wav(wav).size() * 1000) / kRate;
    for (const auto& [second, offset_ms] : found) {
      if (second % 5 != 0) continue;
      domain::TranscriptSegment segment;
      segment.speaker_id = speaker;
      segment.start_ms = offset_ms;
      segment.end_ms = std::min(offset_ms + 5000, window_ms);
      segment.text = block_text(second);
      segment.diarization = domain::DiarizationEvidence{std::nullopt, "scope", false};
      if (!transcript.text.empty()) transcript.text += " ";
      transcript.text += segment.text;
      transcript.segments.push_back(std::move(segment));
    }
    return transcript;
  }
};

}  // namespace vd::test
