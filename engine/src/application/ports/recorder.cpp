#include "application/ports/recorder.hpp"

namespace vd::ports {

std::string RecorderError::text() const {
  switch (kind) {
    case Kind::InputDeviceMissing: return "default input device is not available";
    case Kind::MicrophoneNotAuthorized:
      return "microphone access is not authorized; check that the sound server is running and that a microphone is "
             "connected and not muted in the sound settings";
    case Kind::InputConfig: return "failed to read default input config: " + message;
    case Kind::TargetNotRunning: return "capture target application is not running: " + message;
    case Kind::StreamBuild: return "failed to build input stream: " + message;
    case Kind::StreamStart: return "failed to start input stream: " + message;
    case Kind::ProcessTapStart: return "failed to start Core Audio process tap: " + message;
    case Kind::SampleFormat: return "unsupported input sample format: " + message;
    case Kind::StreamCallback: return "stream callback failed: " + message;
    case Kind::BufferPoisoned: return "sample buffer was poisoned";
    case Kind::Decode: return "failed to decode captured audio: " + message;
    case Kind::Encode: return "failed to encode wav: " + message;
    case Kind::RollingRange: return "failed to read rolling recording range: " + message;
    case Kind::NotEnoughSamples:
      return "recording callback did not provide enough samples: expected_samples=" + std::to_string(first) +
             " available_samples=" + std::to_string(second);
    case Kind::BeyondRecordedAudio:
      return "requested capture exceeds recorded audio: requested_end_ms=" + std::to_string(first) +
             " available_end_ms=" + std::to_string(second);
  }
  return message;
}

}  // namespace vd::ports
