#pragma once
// What the files of the transcription list store share: the error of a run file that cannot be
// read, and the reading of one final-transcript line as a query segment.

#include <string_view>

#include "adapters/conversation_library/segment_scan.hpp"
#include "adapters/conversation_library/speaker_names.hpp"
#include "application/ports/transcription_list_store.hpp"
#include "common/files.hpp"

namespace vd::adapters::list_reading {

ports::TranscriptionListStoreError read_error(const FileError& e);

// Hands one non-blank line of a final transcript to `visitor` as a query segment, with the
// result and the error `final_query_segments` gives for it; `scanned` is the fast scanner's
// reading of the line when it certified it. False when the line is no query segment.
bool visit_query_line(std::string_view line, const ScannedSegment* scanned, const SpeakerNames& names,
                      ports::FinalSegmentVisitor& visitor);

}  // namespace vd::adapters::list_reading
