#include "application/usecase/transcript_alignment.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace vd::usecase {
namespace {

// Adds the cuts at byte positions not yet present, then keeps only cuts whose times rise
// strictly, in byte order; a cut at 0 ms never survives.
void merge_cuts(std::vector<domain::SentenceCut>& cuts, const std::vector<domain::SentenceCut>& fresh) {
  for (const auto& cut : fresh) {
    const bool present = std::any_of(cuts.begin(), cuts.end(),
                                     [&](const domain::SentenceCut& c) { return c.start_byte == cut.start_byte; });
    if (!present) cuts.push_back(cut);
  }
  std::stable_sort(cuts.begin(), cuts.end(), [](const domain::SentenceCut& a, const domain::SentenceCut& b) {
    return a.start_byte < b.start_byte;
  });
  std::vector<domain::SentenceCut> kept;
  uint64_t last_ms = 0;
  for (const auto& cut : cuts) {
    if (cut.start_ms > last_ms) {
      kept.push_back(cut);
      last_ms = cut.start_ms;
    }
  }
  cuts = std::move(kept);
}

domain::TranscriptAlignment empty_alignment(std::string input_key) {
  domain::TranscriptAlignment a;
  a.version = kTranscriptAlignmentVersion;
  a.input_key = std::move(input_key);
  return a;
}

}  // namespace

Result<domain::TranscriptAlignment, ports::AlignmentError> align_transcript_display(
    ports::TranscriptAlignmentStore& store) {
  auto transcript = store.transcript();
  if (!transcript) return fail(std::move(transcript).error());
  const auto& segments = *transcript;
  std::string key = domain::input_key(segments);

  auto cached = store.cached();
  if (!cached) return fail(std::move(cached).error());
  std::optional<domain::TranscriptAlignment> valid;
  if (*cached && (*cached)->version == kTranscriptAlignmentVersion && (*cached)->input_key == key) {
    valid = std::move(**cached);
  }

  auto drafts = store.drafts(segments);
  if (!drafts) {
    if (valid) return std::move(*valid);
    return fail(std::move(drafts).error());
  }
  if (!*drafts) {
    if (valid) return std::move(*valid);
    return empty_alignment(std::move(key));
  }
  const auto& found = **drafts;
  if (valid && valid->draft_key == found.draft_key) return std::move(*valid);

  domain::TranscriptAlignment alignment = valid ? std::move(*valid) : empty_alignment(std::move(key));
  alignment.draft_key = found.draft_key;

  for (uint64_t index = 0; index < segments.size(); ++index) {
    const auto& segment = segments[index];
    const auto source_drafts = found.by_source.find(segment.source);
    if (source_drafts == found.by_source.end()) continue;
    auto cuts = domain::sentence_cuts(segment, source_drafts->second);
    if (cuts.empty()) continue;
    auto entry = std::find_if(alignment.segments.begin(), alignment.segments.end(),
                              [&](const domain::SegmentAlignment& s) { return s.index == index; });
    if (entry == alignment.segments.end()) {
      alignment.segments.push_back(domain::SegmentAlignment{index, std::move(cuts)});
    } else {
      merge_cuts(entry->cuts, cuts);
    }
  }
  std::stable_sort(alignment.segments.begin(), alignment.segments.end(),
                   [](const domain::SegmentAlignment& a, const domain::SegmentAlignment& b) { return a.index < b.index; });

  auto saved = store.save(alignment);
  if (!saved) return fail(std::move(saved).error());
  return alignment;
}

}  // namespace vd::usecase
