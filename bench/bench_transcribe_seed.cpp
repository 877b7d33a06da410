// Seeds a recording root with recorded speech for the transcription benchmark: a 24 kHz mono
// 16-bit WAV becomes consecutive 60-second chunks of the microphone in the recording index,
// stored the way the continuous recorder stores them, from a given start time on.
//
//   bench_transcribe_seed <recording root> <speech.wav> <start unix ms>
//
// Prints the end of the seeded stretch in Unix milliseconds.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"

int main(int argc, char** argv) {
  using namespace vd::adapters;
  if (argc != 4) {
    std::cerr << "usage: bench_transcribe_seed <recording root> <speech.wav> <start unix ms>\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto view = audio_codec::parse_wav(bytes);
  if (!view.ok() || view->format.sample_rate != 24000 || view->format.channels != 1) {
    std::cerr << "need a 24 kHz mono 16-bit WAV\n";
    return 1;
  }
  auto samples = audio_codec::read_wav_pcm16(*view);
  if (!samples.ok()) return 1;
  const std::uint64_t start = std::strtoull(argv[3], nullptr, 10);

  auto store = SqliteRecordingStore::open(root);
  if (!store.ok() || !store->begin_session("bench", start).ok()) {
    std::cerr << "cannot open the recording index\n";
    return 1;
  }
  FileRecordingChunkWriter writer(root, *store, false);
  constexpr std::size_t kChunkSamples = 60 * 24000;
  std::uint64_t at = start;
  for (std::size_t offset = 0; offset < samples->size(); offset += kChunkSamples) {
    const std::size_t count = std::min(kChunkSamples, samples->size() - offset);
    const std::vector<std::int16_t> part(samples->begin() + static_cast<std::ptrdiff_t>(offset),
                                         samples->begin() + static_cast<std::ptrdiff_t>(offset + count));
    auto wav = audio_codec::write_wav_pcm16(1, 24000, part);
    if (!wav.ok()) return 1;
    const std::uint64_t end = at + count / 24;
    auto stored = writer.write_wav_chunk({vd::domain::RecordingSource::microphone(), "bench", at, end,
                                          vd::ports::RecordedAudio{std::move(*wav), "audio/wav"}});
    if (!stored.ok()) {
      std::cerr << stored.error().text() << "\n";
      return 1;
    }
    at = end;
  }
  std::cout << at << "\n";
  return 0;
}
