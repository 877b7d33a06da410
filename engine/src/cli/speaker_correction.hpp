#pragma once
// The saved utterance named by `transcript speaker-matches --target-json` and the speaker
// correction of `transcript correct-speaker --correction-json`: the library's own records.

#include "application/ports/speaker_correction.hpp"

namespace vd::cli {

using ports::SpeakerCorrection;
using ports::SpeakerMatchTarget;

}  // namespace vd::cli
