// Runs one recovered cloud request for a capture: begins the capture's recovery scope in the
// state folder and sends the WAV as one speech turn. Exits 0 on success, 1 on failure.
//   cloud_request_child <endpoint> <token> <state dir> <wav file>

#include <cstdio>

#include "adapters/cloud_audio/cloud_audio.hpp"
#include "common/files.hpp"

int main(int argc, char** argv) {
  using namespace vd::adapters;
  if (argc != 5) return 2;
  auto wav_text = vd::read_file(argv[4]);
  if (!wav_text) return 2;
  const std::vector<std::uint8_t> wav(wav_text->begin(), wav_text->end());
  const std::filesystem::path state = argv[3];
  auto recovery = cloud_audio_journal::RecoveryAttempt::begin(state, wav, vd::domain::CloudAsrMode::Quality);
  if (!recovery) return 1;
  vd::json::Object description{{"context", vd::json::Value("speech_turn")}, {"keywords", vd::json::Value(vd::json::Array{})}};
  vd::platform::http::Client client;
  auto r = cloud_audio::request(client, argv[1], argv[2], wav, std::move(description), state, nullptr, *recovery);
  std::fprintf(stderr, "%s\n", r ? "ok" : r.error().text().c_str());
  return r ? 0 : 1;
}
