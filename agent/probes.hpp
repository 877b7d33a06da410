#pragma once
// The one-shot permission probes the desktop runs: whether the sound server lets us capture
// the microphone or application audio. Each prints "authorized" or "unavailable".

#include <string>

namespace agent {

// "--request-app-audio": the sound server answers and has an output whose monitor we read.
bool applicationAudioAvailable();
// "--check-microphone" and "--request-microphone": the sound server answers and has a
// capture source (there is no separate permission to ask for here).
bool microphoneAvailable();

}  // namespace agent
