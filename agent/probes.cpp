#include "agent/probes.hpp"

#include "platform/audio/pulse.hpp"

namespace agent {

bool applicationAudioAvailable() {
  auto connection = vd::platform::audio::Connection::open("dadoduvovo");
  if (!connection.ok()) return false;
  auto defaults = (*connection)->defaults();
  return defaults.ok() && !defaults->default_sink.empty();
}

bool microphoneAvailable() {
  auto connection = vd::platform::audio::Connection::open("dadoduvovo");
  if (!connection.ok()) return false;
  auto defaults = (*connection)->defaults();
  return defaults.ok() && defaults->source_count > 0;
}

}  // namespace agent
