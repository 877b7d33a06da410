#include "adapters/separated_transcriber/turns.hpp"

#include <exception>
#include <thread>

#include "adapters/apple_models/transcription.hpp"
#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/cloud_asr/cloud_asr.hpp"
#include "adapters/cloud_audio/cloud_audio.hpp"
#include "adapters/performance/field_builders.hpp"
#include "application/ports/performance.hpp"
#include "common/wav_header.hpp"
#include "domain/speaker_audio.hpp"

namespace vd::adapters::separated_transcriber {

TranscriberError request_failure(std::string_view message) { return TranscriberError::send_request(std::string(message)); }

namespace {

using audio_codec::WavSampleFormat;
using audio_codec::WavView;

constexpr std::size_t kBatch = 2;
constexpr std::uint64_t kMinimumIdentificationMs = 300;

Result<WavView, TranscriberError> read_header(std::span<const std::uint8_t> wav) {
  auto view = audio_codec::parse_wav(wav);
  if (!view.ok()) return fail(request_failure("failed to read wav: " + view.error().text));
  // Every time is divided by the rate; a header that says 0 cannot be read as audio.
  if (view->format.sample_rate == 0) return fail(request_failure("failed to read wav: invalid sample rate 0"));
  return *view;
}

std::uint64_t frame_count(const WavView& view) { return view.sample_count() / view.format.channels; }

// floor(ms * rate / 1000), the product saturating instead of overflowing.
std::uint64_t frame_at(std::uint64_t ms, std::uint32_t rate) {
  const unsigned __int128 product = static_cast<unsigned __int128>(ms) * rate;
  const unsigned __int128 saturated = product > UINT64_MAX ? UINT64_MAX : product;
  return static_cast<std::uint64_t>(saturated / 1000);
}

// A canonical header for `data_bytes` of samples in `format` (PCM or IEEE float).
Result<std::vector<std::uint8_t>, TranscriberError> wav_header(const audio_codec::WavFormat& format,
                                                               std::uint64_t data_bytes) {
  if (data_bytes > wav::kMaxDataBytes) return fail(request_failure("failed to encode wav: audio too large for a WAV file"));
  const auto h = wav::header(
      wav::Format{format.sample_format == WavSampleFormat::Float ? wav::kFormatFloat : wav::kFormatPcm, format.channels,
                  format.sample_rate, format.bits_per_sample},
      static_cast<std::uint32_t>(data_bytes));
  std::vector<std::uint8_t> out;
  out.reserve(h.size() + data_bytes);
  out.insert(out.end(), h.begin(), h.end());
  return out;
}

Result<ports::RecordedAudio, TranscriberError> clip_view(const WavView& view, const std::vector<TimeRange>& ranges) {
  const std::uint32_t rate = view.format.sample_rate;
  const std::uint64_t frames = frame_count(view);
  const std::uint64_t frame_bytes = std::uint64_t{view.format.channels} * (view.format.bits_per_sample / 8);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  std::uint64_t total = 0;
  for (const auto& r : ranges) {
    const std::uint64_t start = frame_at(r.start_ms, rate);
    const std::uint64_t end = std::min(frames, frame_at(r.end_ms, rate));
    if (start >= end) {
      return fail(request_failure("invalid turn range: start_ms=" + std::to_string(r.start_ms) +
                                  " end_ms=" + std::to_string(r.end_ms)));
    }
    if (end * frame_bytes > view.data.size()) return fail(request_failure("unexpected end of wav samples"));
    spans.emplace_back(start * frame_bytes, (end - start) * frame_bytes);
    total += (end - start) * frame_bytes;
  }
  auto out = wav_header(view.format, total);
  if (!out.ok()) return fail(std::move(out).error());
  for (auto [offset, length] : spans) {
    out->insert(out->end(), view.data.begin() + static_cast<std::ptrdiff_t>(offset),
                view.data.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  return ports::RecordedAudio{std::move(*out), ports::kWavMediaType};
}

performance::Model model_of(TurnRecognizer::Kind kind) {
  return kind == TurnRecognizer::Kind::OnDevice ? performance::Model::apple_speech : performance::Model::gpt_transcribe;
}

struct WorkerResult {
  std::optional<Result<std::string, TranscriberError>> result;
  std::uint64_t span_id = 0;
};

}  // namespace

Result<void, TranscriberError> TurnRecognizer::prove_members(
    std::span<const std::uint8_t>, const std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>&,
    const TurnContext&) const {
  return {};
}

Result<std::string, TranscriberError> OwnKeyTurnRecognizer::recognize(std::span<const std::uint8_t> clip,
                                                                      const TurnContext& context) const {
  return byok::recognize(with_, clip, context.language, context.keywords, /*japanese_prompt_allowed=*/true);
}

Result<std::string, TranscriberError> CloudTurnRecognizer::recognize(std::span<const std::uint8_t> clip,
                                                                     const TurnContext& context) const {
  std::optional<RecoveryAttempt> recovery;
  if (context.recovery != nullptr) recovery = *context.recovery;
  return cloud_asr::recognize(mode_ == domain::CloudAsrMode::LiteJa, client_, clip, context.language, context.keywords,
                              /*speech_turn=*/true, context.state_directory, context.progress, recovery);
}

Result<void, TranscriberError> CloudTurnRecognizer::prove_members(
    std::span<const std::uint8_t> capture, const std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& members,
    const TurnContext& context) const {
  if (context.recovery == nullptr) return {};
  auto proved = cloud_audio::prove_members(client_, capture, members, *context.recovery, context.progress);
  if (!proved.ok()) return fail(std::move(proved).error());
  return {};
}

Result<std::string, TranscriberError> OnDeviceTurnRecognizer::recognize(std::span<const std::uint8_t> clip,
                                                                        const TurnContext& context) const {
  const ports::RecordedAudio audio{{clip.begin(), clip.end()}, ports::kWavMediaType};
  auto transcript = apple_models::transcribe(performance::Stage::asr, audio, context.language,
                                             /*fine_grained=*/false, bridge_);
  if (!transcript.ok()) return fail(std::move(transcript).error());
  return std::move(transcript->text);
}

Result<ports::RecordedAudio, TranscriberError> clip_samples(std::span<const std::uint8_t> wav,
                                                            const std::vector<TimeRange>& ranges) {
  auto view = read_header(wav);
  if (!view.ok()) return fail(std::move(view).error());
  return clip_view(*view, ranges);
}

Result<std::uint64_t, TranscriberError> wav_duration_ms(std::span<const std::uint8_t> wav) {
  auto view = read_header(wav);
  if (!view.ok()) return fail(std::move(view).error());
  const unsigned __int128 ms = static_cast<unsigned __int128>(frame_count(*view)) * 1000 / view->format.sample_rate;
  return static_cast<std::uint64_t>(ms);
}

Result<std::string, TranscriberError> transcribe_one_turn(const TurnRecognizer& recognizer,
                                                          std::span<const std::uint8_t> capture,
                                                          const std::vector<TimeRange>& ranges,
                                                          const TurnContext& context) {
  auto clip = performance::measure(performance::Stage::preprocess, [&] { return clip_samples(capture, ranges); });
  if (!clip.ok()) return fail(std::move(clip).error());
  return performance::measure(performance::Stage::asr, [&] {
    performance::Fields fields = performance::audio_fields(
        std::string_view(reinterpret_cast<const char*>(clip->bytes.data()), clip->bytes.size()));
    fields.model = model_of(recognizer.kind());
    performance::metadata(std::move(fields));
    return recognizer.recognize(clip->bytes, context);
  });
}

Result<std::vector<std::string>, TranscriberError> transcribe_turns(const TurnRecognizer& recognizer,
                                                                    std::span<const std::uint8_t> capture,
                                                                    const std::vector<std::vector<TimeRange>>& turns,
                                                                    const TurnContext& context) {
  if (!turns.empty() && context.recovery != nullptr && recognizer.kind() == TurnRecognizer::Kind::Cloud) {
    auto view = audio_codec::parse_wav(capture);
    if (!view.ok() || view->format.sample_rate == 0) return fail(TranscriberError::of(TranscriberError::Kind::InvalidInput));
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> ms_turns;
    for (const auto& turn : turns) {
      auto& t = ms_turns.emplace_back();
      for (const auto& r : turn) t.emplace_back(r.start_ms, r.end_ms);
    }
    auto members = cloud_audio::members_from_turns(ms_turns, view->format.sample_rate, frame_count(*view));
    auto proved = recognizer.prove_members(capture, members, context);
    if (!proved.ok()) return fail(std::move(proved).error());
  }

  std::vector<std::string> texts(turns.size());
  for (std::size_t first = 0; first < turns.size(); first += kBatch) {
    // Taken per batch: it names the spans of the batch before as dependencies.
    const performance::Context parent = performance::Context::current();
    const std::size_t count = std::min(kBatch, turns.size() - first);
    std::vector<WorkerResult> results(count);
    {
      std::vector<std::jthread> workers;
      for (std::size_t k = 0; k < count; ++k) {
        workers.emplace_back([&, k] {
          const std::size_t index = first + k;
          WorkerResult& out = results[k];
          try {
            parent.enter([&] {
              performance::Fields fields;
              fields.turn_index = index;
              fields.parallelism = kBatch;
              performance::Span span = performance::Span::begin(performance::Stage::turn, std::move(fields));
              out.span_id = span.id();
              auto r = span.context().enter([&] { return transcribe_one_turn(recognizer, capture, turns[index], context); });
              const bool ok = r.ok();
              out.result.emplace(std::move(r));
              std::move(span).finish(ok ? performance::Outcome::succeeded : performance::Outcome::failed);
            });
          } catch (...) {
            out.result.emplace(fail(request_failure("ASR worker thread panicked")));
          }
        });
      }
      for (auto& w : workers) w.join();  // in turn order
    }
    std::vector<std::uint64_t> ids;
    for (std::size_t k = 0; k < count; ++k) {
      if (results[k].result && results[k].result->ok()) texts[first + k] = std::move(*results[k].result).value();
      ids.push_back(results[k].span_id);
    }
    performance::dependencies(ids);
    for (auto& w : results) {
      if (!w.result) return fail(request_failure("ASR worker thread panicked"));
      if (!w.result->ok()) return fail(std::move(*w.result).error());
    }
  }
  return texts;
}

Result<std::vector<std::tuple<std::string, ports::RecordedAudio, std::uint64_t>>, TranscriberError>
identification_audio(std::span<const std::uint8_t> wav, const std::vector<domain::DiarizationSegment>& segments) {
  auto duration = wav_duration_ms(wav);
  if (!duration.ok()) return fail(std::move(duration).error());
  std::vector<std::tuple<std::string, ports::RecordedAudio, std::uint64_t>> out;
  for (const auto& [label, ranges] : domain::speaker_embedding_ranges(segments, *duration)) {
    std::uint64_t total = 0;
    for (const auto& r : ranges) total += r.end_ms - r.start_ms;
    if (total < kMinimumIdentificationMs) continue;
    auto clip = performance::measure(performance::Stage::preprocess, [&] { return clip_samples(wav, ranges); });
    if (!clip.ok()) return fail(std::move(clip).error());
    out.emplace_back(label, std::move(*clip), total);
  }
  return out;
}

}  // namespace vd::adapters::separated_transcriber
