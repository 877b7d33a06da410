#include "adapters/recording_suggestion/recording_suggestion.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "adapters/audio_codec/audio_codec.hpp"
#include "diagnostics/line_logger.hpp"
#include "platform/resample/resampler.hpp"
#include "platform/vad/fvad.hpp"

namespace vd::adapters::recording_suggestion {
namespace {

using domain::RecordingRangeSuggestion;
using domain::RecordingSource;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kVadRate = 16000;
constexpr std::size_t kVadFrame = 480;  // 30 ms at 16 kHz
constexpr std::uint64_t kFrameMs = 30;
constexpr int kVadMode = 2;
constexpr double kApplicationRmsThreshold = 0.007943282347;  // -42 dBFS

struct Limits {
  std::uint64_t least_chunk_active_ms;
  std::uint64_t largest_gap_ms;
  std::uint64_t least_conversation_ms;
  std::uint64_t margin_ms;
};
constexpr Limits kMicrophone{40'000, 600'000, 80'000, 30'000};
constexpr Limits kApplication{0, 300'000, 60'000, 0};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::string label(const RecordingSource& source) {
  if (const std::string* id = source.bundle_id()) return "application:" + *id;
  return "microphone";
}

StoredRecordingActivity empty_activity(const std::string& chunk_id) {
  return StoredRecordingActivity{chunk_id, kDetectorVersion, std::nullopt, std::nullopt, 0};
}

Ranges application_windows(std::span<const std::int16_t> samples, std::uint32_t rate, std::uint64_t& active_ms) {
  Ranges active;
  active_ms = 0;
  for (std::size_t start = 0, index = 0; start < samples.size(); start += rate, ++index) {
    const std::size_t len = std::min<std::size_t>(rate, samples.size() - start);
    double squares = 0;
    for (std::size_t i = start; i < start + len; ++i) {
      const double v = static_cast<double>(samples[i]) / 32767.0;
      squares += v * v;
    }
    const double rms = std::sqrt(squares / static_cast<double>(len));
    if (rms < kApplicationRmsThreshold) continue;
    const std::uint64_t length_ms = static_cast<std::uint64_t>(len) * 1000 / rate;
    const std::uint64_t begin_ms = static_cast<std::uint64_t>(index) * 1000;
    active_ms += length_ms;
    active.emplace_back(begin_ms, begin_ms + length_ms);
  }
  return active;
}

SuggestionResult<domain::RecordingRangeSuggestionReport> suggest_ranges(SqliteRecordingStore& store,
                                                                        std::uint64_t from, std::uint64_t to,
                                                                        bool read_only) {
  auto sources = store.available_sources(from, to);
  if (!sources.ok()) return fail(RecordingSuggestionError::store(sources.error()));
  std::vector<RecordingRangeSuggestion> suggestions;
  for (const auto& recorded : *sources) {
    const RecordingSource& source = recorded.source;
    const bool microphone = source.is_microphone();
    const Limits& limits = microphone ? kMicrophone : kApplication;
    auto chunks = store.chunks_for_source_range(source, from, to);
    if (!chunks.ok()) return fail(RecordingSuggestionError::store(chunks.error()));
    std::vector<StoredRecordingActivity> activities;
    for (const auto& chunk : *chunks) {
      std::optional<StoredRecordingActivity> activity;
      if (chunk.silence_samples) {
        activity = empty_activity(chunk.chunk_id);
      } else if (!read_only) {
        auto cached = cache_recording_chunk_activity(store, chunk);
        if (!cached.ok()) return fail(std::move(cached).error());
        activity = std::move(*cached);
      } else {
        auto cached = store.recording_activity(chunk.chunk_id, kDetectorVersion);
        if (!cached.ok()) return fail(RecordingSuggestionError::store(cached.error()));
        if (*cached) {
          activity = std::move(*cached);
        } else {
          auto measured = analyze_wav(store.root() / chunk.relative_path, chunk.chunk_id, chunk.start_unix_ms, source);
          if (!measured.ok()) return fail(std::move(measured).error());
          activity = std::move(*measured);
        }
      }
      if (!activity) continue;
      if (microphone && activity->active_duration_ms < limits.least_chunk_active_ms) continue;
      activities.push_back(std::move(*activity));
    }

    struct Group {
      std::uint64_t first;
      std::uint64_t last;
      std::uint64_t active_ms;
    };
    std::vector<Group> groups;
    for (const auto& a : activities) {
      if (!a.first_active_unix_ms || !a.last_active_unix_ms) continue;
      if (!groups.empty() && saturating_add(groups.back().last, limits.largest_gap_ms) >= *a.first_active_unix_ms) {
        Group& g = groups.back();
        g.last = std::max(g.last, *a.last_active_unix_ms);
        g.active_ms = saturating_add(g.active_ms, a.active_duration_ms);
      } else {
        groups.push_back({*a.first_active_unix_ms, *a.last_active_unix_ms, a.active_duration_ms});
      }
    }
    for (const auto& g : groups) {
      if (g.active_ms < limits.least_conversation_ms) continue;
      const std::uint64_t start = std::max(saturating_sub(g.first, limits.margin_ms), from);
      const std::uint64_t end = std::min(saturating_add(g.last, limits.margin_ms), to);
      if (start >= end) continue;
      RecordingRangeSuggestion s;
      s.source = source;
      s.start_unix_ms = start;
      s.end_unix_ms = end;
      s.kind = microphone ? domain::RecordingSuggestionKind::MicrophoneVoiceActivity
                          : domain::RecordingSuggestionKind::ApplicationAudioActivity;
      const std::uint64_t active_start = std::max(g.first, from);
      const std::uint64_t active_end = std::min(g.last, to);
      if (active_start < active_end) s.activity_range = domain::RecordingRange{active_start, active_end};
      suggestions.push_back(std::move(s));
    }
  }
  std::stable_sort(suggestions.begin(), suggestions.end(),
                   [](const RecordingRangeSuggestion& a, const RecordingRangeSuggestion& b) {
                     if (a.start_unix_ms != b.start_unix_ms) return a.start_unix_ms > b.start_unix_ms;
                     return label(a.source) < label(b.source);
                   });
  domain::RecordingRangeSuggestionReport report;
  report.analyzed_range = domain::RecordingRange{from, to};
  report.candidates = std::move(suggestions);
  return report;
}

}  // namespace

std::string RecordingSuggestionError::text() const {
  switch (kind) {
    case Kind::Store:
      return detail;
    case Kind::Read:
      return "failed to read recording WAV " + path + ": " + detail;
    case Kind::Unsupported:
      return "unsupported recording WAV " + path + ": " + detail;
  }
  return detail;
}

std::vector<std::int16_t> to_mono(std::span<const std::int16_t> samples, std::uint16_t channels) {
  if (channels <= 1) return {samples.begin(), samples.end()};
  std::vector<std::int16_t> out;
  out.reserve(samples.size() / channels);
  for (std::size_t i = 0; i + channels <= samples.size(); i += channels) {
    std::int64_t sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += samples[i + c];
    out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int64_t>(channels)));
  }
  return out;
}

Ranges microphone_frames(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  Ranges voiced;
  if (sample_rate == 0) return voiced;
  auto vad = ::platform::vad::Fvad::create();
  if (!vad || !vad->set_sample_rate(static_cast<int>(kVadRate)) || !vad->set_mode(kVadMode)) return voiced;
  const std::uint64_t n = samples.size();
  const std::uint64_t frames_in =
      sample_rate == kVadRate ? n : (n > kMax / kVadRate ? kMax : n * kVadRate) / sample_rate;
  const auto judge = [&](std::uint64_t k, std::span<const std::int16_t> frame) {
    if (vad->process(frame) == 1) voiced.emplace_back(k * kFrameMs, k * kFrameMs + kFrameMs);
  };
  if (sample_rate == kVadRate) {
    for (std::uint64_t k = 0; (k + 1) * kVadFrame <= frames_in; ++k) {
      judge(k, samples.subspan(static_cast<std::size_t>(k * kVadFrame), kVadFrame));
    }
    return voiced;
  }
  // The chunk is resampled piece by piece through a band-limited filter, so that it is never
  // copied whole at the detector's rate.
  auto resampler = platform::resample::Resampler::create(sample_rate, kVadRate);
  if (!resampler) {
    // Without libsoxr, each frame's nearest lower samples; said once a process, not once a chunk.
    static std::once_flag told;
    std::call_once(told, [&] {
      (void)diagnostics::LineLogger::standard_error(false).with_label("voice_activity").write(
          "warn", resampler.error() + "; voice activity at " + std::to_string(sample_rate) +
                      " Hz is judged on its nearest samples at 16000 Hz, unfiltered");
    });
    std::array<std::int16_t, kVadFrame> frame{};
    for (std::uint64_t k = 0; (k + 1) * kVadFrame <= frames_in; ++k) {
      for (std::size_t j = 0; j < kVadFrame; ++j) {
        const std::uint64_t i = k * kVadFrame + j;
        frame[j] = samples[static_cast<std::size_t>(std::min<std::uint64_t>(i * sample_rate / kVadRate, n - 1))];
      }
      judge(k, frame);
    }
    return voiced;
  }
  constexpr std::size_t kPiece = 8192;
  std::vector<std::int16_t> pending;
  std::size_t used = 0;  // samples of `pending` already judged
  std::uint64_t k = 0;
  const auto take_frames = [&] {
    for (; used + kVadFrame <= pending.size() && (k + 1) * kVadFrame <= frames_in; used += kVadFrame, ++k) {
      judge(k, std::span<const std::int16_t>(pending).subspan(used, kVadFrame));
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    used = 0;
  };
  for (std::size_t at = 0; at < samples.size(); at += kPiece) {
    resampler->process(samples.subspan(at, std::min(kPiece, samples.size() - at)), pending);
    take_frames();
  }
  resampler->finish(pending);
  take_frames();
  return voiced;
}

SuggestionResult<std::optional<StoredRecordingActivity>> analyze_wav(const std::filesystem::path& path,
                                                                     const std::string& chunk_id,
                                                                     std::uint64_t chunk_start_unix_ms,
                                                                     const domain::RecordingSource& source) {
  auto bytes = audio_codec::read(path);
  if (!bytes.ok()) {
    if (bytes.error().kind == audio_codec::Error::Kind::Io && bytes.error().os_code == ENOENT) {
      return std::optional<StoredRecordingActivity>{};
    }
    return fail(RecordingSuggestionError::read(path.string(), bytes.error().text()));
  }
  auto measured = analyze_wav_bytes(*bytes, path.string(), chunk_id, chunk_start_unix_ms, source);
  if (!measured.ok()) return fail(std::move(measured).error());
  return std::optional(std::move(*measured));
}

SuggestionResult<StoredRecordingActivity> analyze_wav_bytes(std::span<const std::uint8_t> bytes,
                                                            const std::string& shown, const std::string& chunk_id,
                                                            std::uint64_t chunk_start_unix_ms,
                                                            const domain::RecordingSource& source) {
  auto wav = audio_codec::parse_wav(bytes);
  if (!wav.ok()) return fail(RecordingSuggestionError::read(shown, wav.error().text));
  const audio_codec::WavFormat& f = wav->format;
  if (f.sample_format != audio_codec::WavSampleFormat::Int || f.bits_per_sample != 16) {
    const char* format = f.sample_format == audio_codec::WavSampleFormat::Int ? "Int" : "Float";
    return fail(RecordingSuggestionError::unsupported(
        shown, "expected 16-bit PCM, found " + std::string(format) + "/" + std::to_string(f.bits_per_sample) + " bit"));
  }
  // Both divide the computation below; such a header cannot describe audio.
  if (f.channels == 0) return fail(RecordingSuggestionError::unsupported(shown, "no channels"));
  if (f.sample_rate == 0) return fail(RecordingSuggestionError::unsupported(shown, "sample rate 0"));
  // Mono little-endian samples at an aligned place are read where they lie; anything else is
  // decoded into a copy first.
  std::vector<std::int16_t> decoded;
  std::span<const std::int16_t> mono;
  const std::uint64_t count = wav->sample_count();
  if (std::endian::native == std::endian::little && f.channels == 1 && wav->data.size() >= count * 2 &&
      reinterpret_cast<std::uintptr_t>(wav->data.data()) % alignof(std::int16_t) == 0) {
    mono = {reinterpret_cast<const std::int16_t*>(wav->data.data()), static_cast<std::size_t>(count)};
  } else {
    auto samples = audio_codec::read_wav_pcm16(*wav);
    if (!samples.ok()) return fail(RecordingSuggestionError::read(shown, samples.error().text));
    decoded = f.channels == 1 ? std::move(*samples) : to_mono(*samples, f.channels);
    mono = decoded;
  }

  Ranges active;
  std::uint64_t active_ms = 0;
  if (source.is_microphone()) {
    active = microphone_frames(mono, f.sample_rate);
    active_ms = kFrameMs * active.size();
  } else {
    active = application_windows(mono, f.sample_rate, active_ms);
  }
  StoredRecordingActivity activity = empty_activity(chunk_id);
  activity.active_duration_ms = active_ms;
  if (!active.empty()) {
    activity.first_active_unix_ms = saturating_add(chunk_start_unix_ms, active.front().first);
    activity.last_active_unix_ms = saturating_add(chunk_start_unix_ms, active.back().second);
  }
  return activity;
}

SuggestionResult<std::optional<StoredRecordingActivity>> cache_recording_chunk_activity(
    SqliteRecordingStore& store, const ports::StoredRecordingChunk& chunk) {
  if (chunk.silence_samples) return std::optional(empty_activity(chunk.chunk_id));
  auto cached = store.recording_activity(chunk.chunk_id, kDetectorVersion);
  if (!cached.ok()) return fail(RecordingSuggestionError::store(cached.error()));
  if (*cached) return std::move(*cached);
  auto measured = analyze_wav(store.root() / chunk.relative_path, chunk.chunk_id, chunk.start_unix_ms, chunk.source);
  if (!measured.ok()) return fail(std::move(measured).error());
  if (!*measured) return std::optional<StoredRecordingActivity>{};
  auto stored = store.persist_recording_activity(**measured);
  if (!stored.ok()) return fail(RecordingSuggestionError::store(stored.error()));
  if (!*stored) return std::optional<StoredRecordingActivity>{};
  return std::move(*measured);
}

SuggestionResult<std::optional<StoredRecordingActivity>> cache_recording_chunk_activity(
    SqliteRecordingStore& store, const ports::StoredRecordingChunk& chunk, std::span<const std::uint8_t> wav) {
  if (chunk.silence_samples) return std::optional(empty_activity(chunk.chunk_id));
  auto measured =
      analyze_wav_bytes(wav, (store.root() / chunk.relative_path).string(), chunk.chunk_id, chunk.start_unix_ms, chunk.source);
  if (!measured.ok()) return fail(std::move(measured).error());
  auto stored = store.persist_recording_activity(*measured);
  if (!stored.ok()) return fail(RecordingSuggestionError::store(stored.error()));
  if (!*stored) return std::optional<StoredRecordingActivity>{};
  return std::optional(std::move(*measured));
}

SuggestionResult<domain::RecordingRangeSuggestionReport> suggest_recording_ranges(SqliteRecordingStore& store,
                                                                                  std::uint64_t from_unix_ms,
                                                                                  std::uint64_t to_unix_ms) {
  return suggest_ranges(store, from_unix_ms, to_unix_ms, false);
}

SuggestionResult<domain::RecordingRangeSuggestionReport> suggest_recording_ranges_read_only(
    SqliteRecordingStore& store, std::uint64_t from_unix_ms, std::uint64_t to_unix_ms) {
  return suggest_ranges(store, from_unix_ms, to_unix_ms, true);
}

Result<Ranges, ports::TranscriberError> fixed_voice_ranges(std::span<const std::uint8_t> wav_bytes,
                                                           std::uint64_t duration_ms) {
  const auto invalid = ports::TranscriberError::of(ports::TranscriberError::Kind::InvalidInput);
  auto wav = audio_codec::parse_wav(wav_bytes);
  if (!wav.ok() || wav->format.channels == 0 || wav->format.sample_rate == 0) return fail(invalid);
  auto samples = audio_codec::read_wav_pcm16(*wav);
  if (!samples.ok()) return fail(invalid);
  const Ranges frames = microphone_frames(to_mono(*samples, wav->format.channels), wav->format.sample_rate);
  Ranges merged;
  for (const auto& [start, end] : frames) {
    const std::uint64_t s = saturating_sub(start, 150);
    const std::uint64_t e = std::min(saturating_add(end, 150), duration_ms);
    if (!merged.empty() && saturating_sub(s, merged.back().second) < 2000) {
      merged.back().second = e;
    } else {
      merged.emplace_back(s, e);
    }
  }
  return merged;
}

}  // namespace vd::adapters::recording_suggestion
