#include "adapters/speech_timing/speech_timing.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "adapters/apple_models/transcription.hpp"
#include "adapters/separated_transcriber/turns.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "domain/speech_timing.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::speech_timing {

namespace fs = std::filesystem;
using ports::TranscriberError;

namespace {

using SilentProgress = ports::UnreportedProgress;

// Audio kept on either side of the segments' span, for words their coarse bounds cut.
constexpr uint64_t kSpanMarginMs = 1000;

SavedTimingError error_of(SavedTimingError::Kind kind, std::string message = {}) { return {kind, std::move(message)}; }

domain::TranscriptSegment unsourced(const domain::SourcedTranscriptSegment& s) {
  domain::TranscriptSegment t;
  t.diarization = s.diarization;
  t.fixed_speech = s.fixed_speech;
  t.speech_turn_joined = s.speech_turn_joined;
  t.speaker_id = s.speaker_id;
  t.start_ms = s.start_ms;
  t.end_ms = s.end_ms;
  t.text = s.text;
  return t;
}

domain::SourcedTranscriptSegment sourced(domain::TranscriptSegment t, const domain::TranscriptSource& source) {
  domain::SourcedTranscriptSegment s;
  s.diarization = std::move(t.diarization);
  s.fixed_speech = std::move(t.fixed_speech);
  s.speech_turn_joined = t.speech_turn_joined;
  s.source = source;
  s.speaker_id = std::move(t.speaker_id);
  s.start_ms = t.start_ms;
  s.end_ms = t.end_ms;
  s.text = std::move(t.text);
  return s;
}

bool by_start_then_end(const domain::TranscriptSegment& a, const domain::TranscriptSegment& b) {
  return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
}

Result<std::string, SavedTimingError> read_transcript(ports::TranscriptionListStore& store, const std::string& run_id) {
  auto path = store.final_transcript_path(run_id);
  if (!path) return fail(error_of(SavedTimingError::Kind::Store, path.error().text()));
  if (!*path) {
    return fail(error_of(SavedTimingError::Kind::Store,
                         ports::TranscriptionListStoreError::final_transcript_not_found(run_id).text()));
  }
  auto bytes = read_file(**path);
  if (!bytes) {
    return fail(error_of(SavedTimingError::Kind::Store,
                         ports::TranscriptionListStoreError::read_run(bytes.error().text).text()));
  }
  return std::move(bytes).value();
}

// The completed echo-cancellation receipt of a microphone capture: microphone/audios/<stem>.x
// has microphone/echo-cancellation/<stem>/result.json.
bool has_echo_result(const fs::path& audio) {
  const fs::path source_dir = audio.parent_path().parent_path();
  if (source_dir.empty() || audio.stem().empty()) return false;
  std::error_code ec;
  return fs::exists(source_dir / "echo-cancellation" / audio.stem() / "result.json", ec);
}

std::optional<uint64_t> capture_end(const ports::TranscriptionAudioFile& f) {
  if (!f.start_unix_ms || !f.duration_ms) return std::nullopt;
  if (*f.start_unix_ms > std::numeric_limits<uint64_t>::max() - *f.duration_ms) return std::nullopt;
  return *f.start_unix_ms + *f.duration_ms;
}

}  // namespace

SpeechTimedTranscriber::SpeechTimedTranscriber(std::unique_ptr<ports::Transcriber> inner, ports::Logger& logger,
                                               std::unique_ptr<ports::Transcriber> timing,
                                               std::chrono::milliseconds time_limit)
    : inner_(std::move(inner)), logger_(logger), time_limit_(time_limit) {
  if (timing) {
    timing_ = [given = std::shared_ptr<ports::Transcriber>(std::move(timing))](
                  const ports::CaptureTranscriptionRequest& request, std::chrono::milliseconds) {
      return given->transcribe(request);
    };
  } else {
    timing_ = [](const ports::CaptureTranscriptionRequest& request, std::chrono::milliseconds limit) {
      apple_models::Bridge bridge;
      bridge.time_limit = limit;
      return apple_models::AppleDraftTranscriber(bridge).transcribe(request);
    };
  }
}

SpeechTimedTranscriber::SpeechTimedTranscriber(std::unique_ptr<ports::Transcriber> inner, ports::Logger& logger,
                                               TimingRecognizer timing, std::chrono::milliseconds time_limit)
    : inner_(std::move(inner)), logger_(logger), timing_(std::move(timing)), time_limit_(time_limit) {}

PaceMeasure::PaceMeasure(ports::RecordedAudio opening, std::optional<std::string> language,
                         TimingRecognizer recognizer, std::chrono::milliseconds time_limit) {
  if (!recognizer) {
    recognizer = [this](const ports::CaptureTranscriptionRequest& request, std::chrono::milliseconds limit) {
      apple_models::Bridge bridge;
      bridge.time_limit = limit;
      bridge.cancel = &cancel_;
      return apple_models::AppleDraftTranscriber(bridge).transcribe(request);
    };
  }
  const uint64_t audio_ms = domain::kTimingProbeMs;
  const std::chrono::milliseconds limit(
      domain::measuring_limit_ms(audio_ms, static_cast<uint64_t>(time_limit.count())));
  pass_ = std::jthread([this, audio = std::move(opening), language = std::move(language),
                        recognizer = std::move(recognizer), limit, audio_ms,
                        context = performance::Context::current()] {
    context.enter([&] {
      const std::vector<ports::KnownSpeakerSample> known;
      SilentProgress progress;
      const ports::CaptureTranscriptionRequest request{audio, known, {}, {}, progress, language, {}, false};
      const uint64_t started = platform::effects().monotonic_ms();
      auto timing = recognizer(request, limit);
      const uint64_t elapsed = platform::effects().monotonic_ms() - started;
      if (timing) {
        outcome_.pace = domain::TimingPace{audio_ms, elapsed};
      } else if (timing.error().kind == TranscriberError::Kind::AppleModelTimeout) {
        outcome_.timed_out = true;
      }
    });
  });
}

PaceMeasure::~PaceMeasure() {
  cancel_ = true;
  if (pass_.joinable()) pass_.join();
}

PaceMeasure::Outcome PaceMeasure::wait() {
  if (pass_.joinable()) pass_.join();
  return outcome_;
}

Result<domain::DiarizedTranscript, TranscriberError> SpeechTimedTranscriber::timed_pass(
    const ports::CaptureTranscriptionRequest& request, const ports::RecordedAudio& audio, uint64_t audio_ms) {
  const ports::CaptureTranscriptionRequest pass{audio,           request.known_speakers, request.model,
                                                request.keywords, request.progress,       request.language,
                                                request.state_directory, request.plain_json_response};
  const auto limit = static_cast<uint64_t>(time_limit_.count());
  const bool measuring = !pace_ || pace_->audio_ms == 0;
  const std::chrono::milliseconds pass_limit(measuring ? domain::measuring_limit_ms(audio_ms, limit) : limit);
  const uint64_t started = platform::effects().monotonic_ms();
  auto timing = timing_(pass, pass_limit);
  const uint64_t elapsed = platform::effects().monotonic_ms() - started;
  if (timing) {
    pace_ = domain::TimingPace{audio_ms, elapsed};
  } else if (timing.error().kind == TranscriberError::Kind::AppleModelTimeout) {
    timed_out_ = true;
  }
  return timing;
}

Result<domain::DiarizedTranscript, TranscriberError> SpeechTimedTranscriber::transcribe(
    const ports::CaptureTranscriptionRequest& request) {
  const auto duration = separated_transcriber::wav_duration_ms(request.audio.bytes);
  // While no pace is known, the first long capture measures it on its opening seconds beside
  // the recognition of its text; the other captures wait for that measure.
  std::unique_lock lock(pace_mutex_, std::defer_lock);
  std::jthread measuring;
  if (duration && *duration > domain::kTimingProbeMs && lock.try_lock()) {
    std::optional<ports::RecordedAudio> probe;
    if (!ahead_ && !pace_ && !timed_out_) {
      auto clipped = separated_transcriber::clip_samples(request.audio.bytes,
                                                         {domain::TimeRange{0, domain::kTimingProbeMs}});
      if (clipped) probe = std::move(clipped).value();
    }
    if (probe) {
      measuring = std::jthread([this, &request, audio = std::move(*probe),
                                context = performance::Context::current()] {
        context.enter([&] { (void)timed_pass(request, audio, domain::kTimingProbeMs); });
      });
    } else {
      lock.unlock();
    }
  }
  auto transcript = inner_->transcribe(request);
  bool measured = measuring.joinable();
  if (measured) measuring.join();
  if (!transcript || transcript->segments.empty()) return transcript;
  auto unavailable = [&] {
    (void)logger_.info(kTimingUnavailable);
    return std::move(transcript);
  };

  // The audio the segments cover, with a little room for words their bounds cut, within the
  // capture when its length is known; recognising the rest would time nothing.
  uint64_t first = std::numeric_limits<uint64_t>::max();
  uint64_t last = 0;
  for (const domain::TranscriptSegment& segment : transcript->segments) {
    first = std::min(first, segment.start_ms);
    last = std::max(last, segment.end_ms);
  }
  first = first > kSpanMarginMs ? first - kSpanMarginMs : 0;
  last = last > std::numeric_limits<uint64_t>::max() - kSpanMarginMs ? last : last + kSpanMarginMs;
  if (duration) last = std::min(last, *duration);
  if (first >= last) return unavailable();
  auto clip = [&](uint64_t from, uint64_t to) -> std::optional<ports::RecordedAudio> {
    if (!duration || (from == 0 && to >= *duration)) return std::nullopt;
    auto clipped = separated_transcriber::clip_samples(request.audio.bytes, {domain::TimeRange{from, to}});
    if (!clipped) return std::nullopt;
    return std::move(clipped).value();
  };

  if (!lock.owns_lock()) lock.lock();
  if (ahead_) {
    // The measure taken ahead is this capture's own: when it failed, it is not asked again.
    const PaceMeasure::Outcome outcome = ahead_->wait();
    if (outcome.pace) pace_ = outcome.pace;
    if (outcome.timed_out) timed_out_ = true;
    ahead_.reset();
    measured = true;
  }
  domain::TimingInput input{last - first, pace_, timed_out_, static_cast<uint64_t>(time_limit_.count())};
  domain::TimingPlan plan = domain::plan_timing(input);
  if (plan == domain::TimingPlan::Probe && measured) {
    plan = domain::TimingPlan::Skip;  // the measure beside the text failed: not asked twice
  } else if (plan == domain::TimingPlan::Probe) {
    const uint64_t probe_end = std::min(last, first + domain::kTimingProbeMs);
    if (std::optional<ports::RecordedAudio> probe = clip(first, probe_end)) {
      if (!timed_pass(request, *probe, probe_end - first)) return unavailable();
      input.pace = pace_;
      input.timed_out = timed_out_;
      plan = domain::plan_timing(input);
    } else {
      plan = domain::TimingPlan::Retime;
    }
  }
  if (plan != domain::TimingPlan::Retime) return unavailable();

  std::optional<ports::RecordedAudio> span = clip(first, last);
  const uint64_t offset = span ? first : 0;
  const uint64_t span_ms = span ? last - first : duration.value_or(last - first);
  auto timing = timed_pass(request, span ? *span : request.audio, span_ms);
  if (!timing) return unavailable();
  std::erase_if(timing->segments, [&](const domain::TranscriptSegment& piece) {
    return piece.end_ms > std::numeric_limits<uint64_t>::max() - offset;
  });
  for (domain::TranscriptSegment& piece : timing->segments) {
    piece.start_ms += offset;
    piece.end_ms += offset;
  }
  std::vector<domain::TranscriptSegment> segments;
  for (const domain::TranscriptSegment& segment : transcript->segments) {
    for (domain::TranscriptSegment& part : domain::retime(segment, timing->segments)) segments.push_back(std::move(part));
  }
  transcript->segments = std::move(segments);
  return transcript;
}

std::string SavedTimingError::text() const {
  switch (kind) {
    case Kind::Store:
    case Kind::Parse:
    case Kind::Playback:
    case Kind::Transcriber: return message;
    case Kind::NoAbsoluteTiming: return "Saved capture has no absolute timing";
    case Kind::EchoAudioMissing: return "Completed echo-processed audio is required for microphone timing";
    case Kind::TranscriptChanged: return "Transcript changed during timing recognition";
    case Kind::WouldReorder: return "Timing would reorder same-source text; original bounds retained";
  }
  return message;
}

Result<std::vector<domain::SourcedTranscriptSegment>, SavedTimingError> retime_saved(
    ports::TranscriptionListStore& store, const std::string& run_id, ports::Transcriber& timing) {
  using K = SavedTimingError::Kind;
  auto store_error = [](const ports::TranscriptionListStoreError& e) { return fail(error_of(K::Store, e.text())); };

  auto settings = store.source_settings(run_id);
  if (!settings) return store_error(settings.error());
  auto echo = store.has_echo_cancellation(run_id);
  if (!echo) return store_error(echo.error());
  auto files = store.audio_files(run_id);
  if (!files) return store_error(files.error());
  auto original = read_transcript(store, run_id);
  if (!original) return fail(std::move(original).error());

  std::vector<domain::SourcedTranscriptSegment> saved;
  for (std::string_view rest = *original; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (trim_white_space(line).empty()) continue;
    auto segment = json::from_text<domain::SourcedTranscriptSegment>(line);
    if (!segment) return fail(error_of(K::Parse, segment.error().message));
    saved.push_back(std::move(segment).value());
  }

  // Timed pieces on the run's clock, per source key.
  std::map<std::string, std::vector<domain::TranscriptSegment>> pieces;
  SilentProgress progress;
  const std::vector<ports::KnownSpeakerSample> no_speakers;
  for (const ports::TranscriptionSourceSettings& setting : *settings) {
    if (!setting.fixed_speaker) continue;
    std::vector<ports::TranscriptionAudioFile> captures;
    for (const auto& f : *files) {
      if (f.source == setting.source) captures.push_back(f);
    }
    std::stable_sort(captures.begin(), captures.end(), [](const auto& a, const auto& b) {
      if (!a.start_unix_ms || !b.start_unix_ms) return !a.start_unix_ms && b.start_unix_ms;
      return *a.start_unix_ms < *b.start_unix_ms;
    });

    std::vector<domain::TranscriptSegment> source_pieces;
    for (size_t i = 0; i < captures.size(); ++i) {
      const ports::TranscriptionAudioFile& capture = captures[i];
      if (*echo && capture.source == "microphone" && !has_echo_result(capture.path)) {
        return fail(error_of(K::EchoAudioMissing));
      }
      const std::optional<uint64_t> end = capture_end(capture);
      if (!end) return fail(error_of(K::NoAbsoluteTiming));
      const uint64_t start = *capture.start_unix_ms;
      // The part of the capture it owns: overlaps with its neighbours are split at the middle.
      uint64_t window_start = start;
      uint64_t window_end = *end;
      if (i + 1 < captures.size() && captures[i + 1].start_unix_ms && *captures[i + 1].start_unix_ms < *end) {
        const uint64_t next = *captures[i + 1].start_unix_ms;
        window_end = next + (*end - next) / 2;
      }
      if (i > 0) {
        if (const std::optional<uint64_t> previous_end = capture_end(captures[i - 1]); previous_end && *previous_end > start) {
          window_start = start + (*previous_end - start) / 2;
        }
      }

      auto wav = playback_audio::read(capture.path, capture.source);
      if (!wav) return fail(error_of(K::Playback, wav.error().text()));
      ports::RecordedAudio audio{std::move(wav).value(), ports::kWavMediaType};
      ports::CaptureTranscriptionRequest request{audio,  no_speakers, "apple-speech-transcriber",
                                                 {},     progress,    setting.transcription_language,
                                                 {},     false};
      auto recognised = timing.transcribe(request);
      if (!recognised) return fail(error_of(K::Transcriber, recognised.error().text()));
      for (domain::TranscriptSegment& s : recognised->segments) {
        if (s.start_ms > std::numeric_limits<uint64_t>::max() - start ||
            s.end_ms > std::numeric_limits<uint64_t>::max() - start || s.end_ms < s.start_ms) {
          continue;
        }
        s.start_ms += start;
        s.end_ms += start;
        const uint64_t midpoint = s.start_ms + (s.end_ms - s.start_ms) / 2;
        if (window_start <= midpoint && midpoint < window_end) source_pieces.push_back(std::move(s));
      }
    }
    std::stable_sort(source_pieces.begin(), source_pieces.end(), by_start_then_end);
    pieces[setting.source] = std::move(source_pieces);
  }

  std::vector<domain::SourcedTranscriptSegment> result;
  for (size_t i = 0; i < saved.size(); ++i) {
    const domain::SourcedTranscriptSegment& segment = saved[i];
    const std::string key = segment.source.key();
    const auto found = pieces.find(key);
    if (found == pieces.end()) {
      result.push_back(segment);
      continue;
    }
    uint64_t limit = segment.end_ms;
    for (size_t j = i + 1; j < saved.size(); ++j) {
      if (saved[j].source.key() == key) {
        limit = std::min(limit, saved[j].start_ms);
        break;
      }
    }
    std::vector<domain::TranscriptSegment> usable;
    for (const auto& p : found->second) {
      if (p.end_ms <= limit) usable.push_back(p);
    }
    for (domain::TranscriptSegment& part : domain::retime(unsourced(segment), usable)) {
      result.push_back(sourced(std::move(part), segment.source));
    }
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });

  auto texts = [](const std::vector<domain::SourcedTranscriptSegment>& segments) {
    std::map<std::string, std::string> by_source;
    for (const auto& s : segments) by_source[s.source.key()] += s.text;
    return by_source;
  };
  if (texts(saved) != texts(result)) return fail(error_of(K::WouldReorder));

  auto again = read_transcript(store, run_id);
  if (!again) return fail(std::move(again).error());
  if (*again != *original) return fail(error_of(K::TranscriptChanged));
  return result;
}

Result<std::vector<domain::SourcedTranscriptSegment>, SavedTimingError> retime_saved(
    ports::TranscriptionListStore& store, const std::string& run_id) {
  apple_models::AppleDraftTranscriber timing;
  return retime_saved(store, run_id, timing);
}

}  // namespace vd::adapters::speech_timing
