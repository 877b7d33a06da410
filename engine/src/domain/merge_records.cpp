#include "domain/merge_records.hpp"

namespace vd::domain {

SourcedTranscriptSegment SourcedTranscriptSegment::from_merged_with_offset(TranscriptSource source,
                                                                           uint64_t offset_ms,
                                                                           const MergedTranscriptSegment& merged) {
  SourcedTranscriptSegment out;
  out.diarization = merged.diarization;
  if (merged.fixed_speech) out.fixed_speech = merged.fixed_speech->shifted(offset_ms);
  out.speech_turn_joined = merged.speech_turn_joined;
  out.source = std::move(source);
  out.speaker_id = merged.speaker_id;
  out.start_ms = saturating_add(merged.start_ms, offset_ms);
  out.end_ms = saturating_add(merged.end_ms, offset_ms);
  out.text = merged.text;
  return out;
}

const json::RecordDesc& json_describe(json::Tag<SourcedTranscriptSegment>) {
  using S = SourcedTranscriptSegment;
  static const auto d = json::record<S>(
      "SourcedTranscriptSegment", json::Unknown::Ignore,
      {
          json::field<&S::diarization>("diarization", {.skip = json::Skip::IfAbsent}),
          json::field<&S::fixed_speech>("fixed_speech", {.skip = json::Skip::IfAbsent}),
          json::field<&S::speech_turn_joined>("speech_turn_joined", {.defaulted = true, .skip = json::Skip::IfDefault}),
          json::field<&S::source>("source"),
          json::field<&S::speaker_id>("speaker_id", {.aliases = {"speaker"}}),
          json::field<&S::start_ms>("start_ms"),
          json::field<&S::end_ms>("end_ms"),
          json::field<&S::text>("text"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptMergePolicy>) {
  using P = TranscriptMergePolicy;
  static const auto d = json::record<P>("TranscriptMergePolicy", json::Unknown::Ignore,
                                        {
                                            json::field<&P::min_overlap_chars>("min_overlap_chars"),
                                            json::field<&P::min_alignment_ratio>("min_alignment_ratio"),
                                            json::field<&P::min_trigram_similarity>("min_trigram_similarity"),
                                        });
  return d;
}

const json::EnumDesc& json_describe(json::Tag<MergeSkipReason>) {
  static const auto d = json::enumeration<MergeSkipReason>(
      "MergeSkipReason", {{MergeSkipReason::NoOverlapRange, "no_overlap_range"},
                          {MergeSkipReason::InsufficientNormalizedChars, "insufficient_normalized_chars"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<MergeRejectionReason>) {
  static const auto d = json::enumeration<MergeRejectionReason>(
      "MergeRejectionReason",
      {{MergeRejectionReason::AlignmentRatioBelowThreshold, "alignment_ratio_below_threshold"},
       {MergeRejectionReason::TrigramSimilarityBelowThreshold, "trigram_similarity_below_threshold"},
       {MergeRejectionReason::AlignmentAndTrigramSimilarityBelowThreshold,
        "alignment_and_trigram_similarity_below_threshold"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<OverlapTextSource>) {
  static const auto d = json::enumeration<OverlapTextSource>(
      "OverlapTextSource", {{OverlapTextSource::PreviousOverlapRange, "previous_overlap_range"},
                            {OverlapTextSource::CurrentOverlapRange, "current_overlap_range"}});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MergeOverlapRangeSnapshot>) {
  using R = MergeOverlapRangeSnapshot;
  static const auto d = json::record<R>("MergeOverlapRangeSnapshot", json::Unknown::Ignore,
                                        {
                                            json::field<&R::start_ms>("start_ms"),
                                            json::field<&R::end_ms>("end_ms"),
                                            json::field<&R::text>("text"),
                                            json::field<&R::normalized_char_count>("normalized_char_count"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::Accepted>) {
  using A = MergeAuditOutcome::Accepted;
  static const auto d = json::record<A>("Accepted", json::Unknown::Ignore,
                                        {
                                            json::field<&A::overlap_chars>("overlap_chars"),
                                            json::field<&A::alignment_ratio>("alignment_ratio"),
                                            json::field<&A::trigram_similarity>("trigram_similarity"),
                                            json::field<&A::current_prefix_trim_chars>("current_prefix_trim_chars"),
                                            json::field<&A::overlap_text_source>("overlap_text_source"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::Rejected>) {
  using R = MergeAuditOutcome::Rejected;
  static const auto d = json::record<R>("Rejected", json::Unknown::Ignore,
                                        {
                                            json::field<&R::overlap_chars>("overlap_chars"),
                                            json::field<&R::alignment_ratio>("alignment_ratio"),
                                            json::field<&R::trigram_similarity>("trigram_similarity"),
                                            json::field<&R::current_prefix_trim_chars>("current_prefix_trim_chars"),
                                            json::field<&R::reason>("reason"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::Skipped>) {
  using S = MergeAuditOutcome::Skipped;
  static const auto d = json::record<S>(
      "Skipped", json::Unknown::Ignore,
      {
          json::field<&S::reason>("reason"),
          json::field<&S::previous_normalized_chars>("previous_normalized_chars"),
          json::field<&S::current_normalized_chars>("current_normalized_chars"),
          json::field<&S::required_min_overlap_chars>("required_min_overlap_chars"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::ClosestAlignment>) {
  using C = MergeAuditOutcome::ClosestAlignment;
  static const auto d = json::record<C>("ClosestAlignment", json::Unknown::Ignore,
                                        {
                                            json::field<&C::overlap_chars>("overlap_chars"),
                                            json::field<&C::alignment_ratio>("alignment_ratio"),
                                            json::field<&C::trigram_similarity>("trigram_similarity"),
                                            json::field<&C::current_prefix_trim_chars>("current_prefix_trim_chars"),
                                            json::field<&C::overlap_text_source>("overlap_text_source"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MergeAuditOutcome::CutAtMiddle>) {
  using C = MergeAuditOutcome::CutAtMiddle;
  static const auto d = json::record<C>("CutAtMiddle", json::Unknown::Ignore,
                                        {
                                            json::field<&C::overlap_chars>("overlap_chars"),
                                            json::field<&C::alignment_ratio>("alignment_ratio"),
                                            json::field<&C::trigram_similarity>("trigram_similarity"),
                                            json::field<&C::current_prefix_trim_chars>("current_prefix_trim_chars"),
                                            json::field<&C::reason>("reason"),
                                            json::field<&C::cut_ms>("cut_ms"),
                                        });
  return d;
}

const json::UnionDesc& json_describe(json::Tag<MergeAuditOutcome>) {
  static const auto d = json::tagged_union<MergeAuditOutcome>(
      "MergeAuditOutcome", "result",
      {json::fields("accepted"), json::fields("rejected"), json::fields("skipped"), json::fields("closest_alignment"),
       json::fields("cut_at_middle")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MergeAuditEntry>) {
  using E = MergeAuditEntry;
  static const auto d = json::record<E>("MergeAuditEntry", json::Unknown::Ignore,
                                        {
                                            json::field<&E::capture_index>("capture_index"),
                                            json::field<&E::previous_overlap_range>("previous_overlap_range"),
                                            json::field<&E::current_overlap_range>("current_overlap_range"),
                                            json::field<&E::outcome>("outcome"),
                                        });
  return d;
}

}  // namespace vd::domain
