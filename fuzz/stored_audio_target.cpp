#include "stored_audio_target.hpp"

#include <cstdlib>
#include <span>

#include "adapters/audio_codec/audio_codec.hpp"

namespace codec = vd::adapters::audio_codec;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

int vd_fuzz_stored_audio(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  auto decoded = codec::decode(input);
  if (decoded.ok()) {
    const bool ogg = size >= 4 && data[0] == 'O' && data[1] == 'g' && data[2] == 'g' && data[3] == 'S';
    if (ogg) {
      auto view = codec::parse_wav(*decoded);
      check(view.ok());
      auto samples = codec::read_wav_pcm16(*view);
      check(samples.ok());
      check(!samples->empty() && samples->size() <= codec::kMaxSamples);
    } else {
      check(decoded->size() == size);
    }
  } else {
    check(!decoded.error().text().empty());
  }

  auto view = codec::parse_wav(input);
  if (!view.ok()) return 0;
  (void)codec::read_wav_pcm16(*view);
  // Keep encoding cheap: a few seconds of audio at most.
  if (view->sample_count() > 48000 * 2) return 0;
  auto encoded = codec::encode(input);
  if (!encoded.ok()) return 0;
  auto back = codec::decode(*encoded);
  check(back.ok());
  auto back_view = codec::parse_wav(*back);
  check(back_view.ok());
  check(back_view->sample_count() == view->sample_count());
  check(back_view->format.channels == view->format.channels);
  check(back_view->format.sample_rate == view->format.sample_rate);
  return 0;
}
