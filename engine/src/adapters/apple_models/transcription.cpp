#include "adapters/apple_models/transcription.hpp"

#include <algorithm>
#include <string_view>

#include "adapters/performance/field_builders.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace vd::adapters::apple_models {

namespace fs = std::filesystem;
using ports::TranscriberError;
using ports::TranscriptTitleGeneratorError;
using on_device_protocol::Request;

namespace {

constexpr size_t kBlockChars = 600;
constexpr size_t kMinSplitChars = 81;
constexpr unsigned kMaxSplitDepth = 3;

TranscriberError local_failure(std::string text) {
  return TranscriberError::with_message(TranscriberError::Kind::AppleLocal, std::move(text));
}

// The characters (Unicode scalar values) of `text`; a malformed byte counts as one.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto cp = decode_code_point(text);
    const size_t n = cp ? cp->length : 1;
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

size_t character_count(std::string_view text) { return characters(text).size(); }

std::string joined(const std::vector<std::string_view>& chars, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += chars[i];
  return out;
}

const char* language_code(domain::Language language) { return language == domain::Language::Ja ? "ja" : "en"; }

bool context_exceeded(const std::string& error) {
  std::string lower = error;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower.find("context") != std::string::npos || error.find("exceededContextWindowSize") != std::string::npos;
}

}  // namespace

Result<domain::DiarizedTranscript, TranscriberError> transcribe(performance::Stage stage,
                                                                const ports::RecordedAudio& audio,
                                                                const std::optional<std::string>& language,
                                                                bool fine_grained, const Bridge& bridge) {
  return performance::measure(stage, [&]() -> Result<domain::DiarizedTranscript, TranscriberError> {
    const std::string_view bytes(reinterpret_cast<const char*>(audio.bytes.data()), audio.bytes.size());
    performance::metadata(performance::audio_fields(bytes));

    auto directory = TemporaryDirectory::create("viduza-dazo-speech-");
    if (!directory) return fail(local_failure(directory.error().text));
    const fs::path audio_path = directory->path() / "audio.wav";
    if (auto written = write_file_in_place(audio_path, bytes); !written) {
      return fail(local_failure(written.error().text));
    }
    Request request;
    request.mode = "transcribe";
    request.language = language ? *language : std::string("auto");
    request.audio_path = audio_path.string();
    request.fine_grained = fine_grained;
    auto answer = bridge.invoke(json::to_value(request), directory->path());
    if (!answer) {
      if (answer.error().kind == ModelError::Kind::Timeout) {
        return fail(TranscriberError::of(TranscriberError::Kind::AppleModelTimeout));
      }
      return fail(local_failure(answer.error().text()));
    }
    auto output = json::from_value<on_device_protocol::Transcript>(*answer);
    if (!output) return fail(local_failure(json_error_text(output.error())));

    domain::DiarizedTranscript transcript;
    transcript.text = std::move(output->text);
    transcript.segments.reserve(output->segments.size());
    for (on_device_protocol::Segment& s : output->segments) {
      if (s.end_ms < s.start_ms) return fail(local_failure("On-device model returned invalid timestamps"));
      domain::TranscriptSegment segment;
      segment.speaker_id = std::string(domain::kUnknownSpeaker);
      segment.start_ms = s.start_ms;
      segment.end_ms = s.end_ms;
      segment.text = std::move(s.text);
      transcript.segments.push_back(std::move(segment));
    }
    return transcript;
  });
}

Result<domain::DiarizedTranscript, TranscriberError> AppleTranscriber::transcribe(
    const ports::CaptureTranscriptionRequest& request) {
  return apple_models::transcribe(performance::Stage::asr, request.audio, request.language, false, bridge_);
}

Result<domain::DiarizedTranscript, TranscriberError> AppleDraftTranscriber::transcribe(
    const ports::CaptureTranscriptionRequest& request) {
  return apple_models::transcribe(performance::Stage::asr, request.audio, request.language, true, bridge_);
}

Result<std::vector<SummaryOutput>, Error> summarize(const std::string& text, domain::Language language,
                                                          const fs::path& directory, unsigned depth,
                                                          const Bridge& bridge) {
  Request request;
  request.mode = "summarize";
  request.language = language_code(language);
  request.text = text;
  auto answer = bridge.invoke(json::to_value(request), directory);
  if (!answer && answer.error().kind == ModelError::Kind::Unavailable) {
    // The helper refused on its own account: no language model, or none for this language.
    return fail(Error(answer.error().text(), ErrorKind::not_found));
  }
  if (answer) {
    auto output = json::from_value<SummaryOutput>(*answer);
    if (!output) return fail(json_error_text(output.error()));
    if (trim_white_space(output->title).empty() || trim_white_space(output->summary).empty()) {
      return fail(std::string("On-device model returned an empty summary"));
    }
    return std::vector<SummaryOutput>{std::move(output).value()};
  }

  std::string error = answer.error().text();
  const std::vector<std::string_view> chars = characters(text);
  if (depth >= kMaxSplitDepth || chars.size() < kMinSplitChars || !context_exceeded(error)) return fail(std::move(error));
  const size_t half = chars.size() / 2;
  auto first = summarize(joined(chars, 0, half), language, directory, depth + 1, bridge);
  if (!first) return first;
  auto second = summarize(joined(chars, half, chars.size()), language, directory, depth + 1, bridge);
  if (!second) return second;
  std::vector<SummaryOutput> outputs = std::move(first).value();
  for (SummaryOutput& o : *second) outputs.push_back(std::move(o));
  return outputs;
}

Result<ports::GeneratedTranscriptTitle, TranscriptTitleGeneratorError> AppleTitleGenerator::generate_title(
    uint64_t started_at_unix_ms, const std::vector<domain::SourcedTranscriptSegment>& segments) {
  auto failure = [](std::string text) { return fail(TranscriptTitleGeneratorError::generation(std::move(text))); };
  auto directory = TemporaryDirectory::create("viduza-dazo-summary-");
  if (!directory) return failure(directory.error().text);

  struct Block {
    uint64_t start_ms = 0;
    std::string text;
    size_t chars = 0;
  };
  std::vector<Block> blocks;
  uint64_t input_chars = 0;
  for (const domain::SourcedTranscriptSegment& segment : segments) {
    const std::string prefix = "[" + segment.source.as_storage_dir_name() + " " + segment.speaker_id + "] ";
    const size_t prefix_chars = character_count(prefix);
    const size_t piece_chars = std::max<size_t>(1, prefix_chars < kBlockChars ? kBlockChars - prefix_chars : 0);
    const std::vector<std::string_view> chars = characters(segment.text);
    input_chars += chars.size();
    for (size_t at = 0; at < chars.size(); at += piece_chars) {
      const size_t end = std::min(chars.size(), at + piece_chars);
      const std::string line = prefix + joined(chars, at, end);
      const size_t line_chars = prefix_chars + (end - at);
      if (!blocks.empty() && blocks.back().chars + 1 + line_chars <= kBlockChars) {
        blocks.back().text += "\n" + line;
        blocks.back().chars += 1 + line_chars;
      } else {
        blocks.push_back(Block{segment.start_ms, line, line_chars});
      }
    }
  }
  if (blocks.empty()) return failure("No text to summarize");

  std::vector<std::string> entries;
  std::vector<ports::TranscriptOutlineEntry> outline;
  for (const Block& block : blocks) {
    auto outputs = summarize(block.text, language_, directory->path(), 0, bridge_);
    if (!outputs && outputs.error().kind == ErrorKind::not_found)
      return fail(TranscriptTitleGeneratorError::unavailable(outputs.error().text));
    if (!outputs) return failure(outputs.error().text);
    for (const SummaryOutput& output : *outputs) {
      if (block.start_ms < started_at_unix_ms) return failure("Summary timestamp precedes recording");
      entries.push_back(output.title + "\n" + output.summary);
      const uint64_t offset = block.start_ms - started_at_unix_ms;
      if (outline.empty() || outline.back().start_ms != offset) outline.push_back({offset, output.title});
    }
  }

  std::string headings;
  for (const auto& entry : outline) {
    if (!headings.empty()) headings += "\n";
    headings += entry.heading;
  }
  std::string title = outline.front().heading;
  if (outline.size() >= 2 && character_count(headings) <= kBlockChars) {
    auto outputs = summarize(headings, language_, directory->path(), 0, bridge_);
    if (!outputs) return failure(outputs.error().text);
    if (outputs->empty()) return failure("No title returned");
    title = outputs->front().title;
  }

  std::string summary;
  for (const std::string& entry : entries) {
    if (!summary.empty()) summary += "\n\n";
    summary += entry;
  }
  ports::GeneratedTranscriptTitle generated;
  generated.title = std::move(title);
  generated.summary = std::move(summary);
  generated.outline = std::move(outline);
  generated.title_generation.language = language_;
  generated.title_generation.method = "apple_foundation_models";
  generated.title_generation.model = "apple-system-language-model";
  generated.title_generation.input_chars = input_chars;
  return generated;
}

}  // namespace vd::adapters::apple_models
