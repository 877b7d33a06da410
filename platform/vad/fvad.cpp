#include "platform/vad/fvad.hpp"

#include <utility>

// The detector's C interface as the library exports it (its header is not installed).
extern "C" {
struct WebRtcVadInst;
WebRtcVadInst* WebRtcVad_Create();
void WebRtcVad_Free(WebRtcVadInst* handle);
int WebRtcVad_Init(WebRtcVadInst* handle);
int WebRtcVad_set_mode(WebRtcVadInst* handle, int mode);
int WebRtcVad_Process(WebRtcVadInst* handle, int fs, const std::int16_t* audio_frame, std::size_t frame_length);
int WebRtcVad_ValidRateAndFrameLength(int rate, std::size_t frame_length);
}

namespace platform::vad {
namespace {

WebRtcVadInst* handle(void* p) { return static_cast<WebRtcVadInst*>(p); }

}  // namespace

std::optional<Fvad> Fvad::create() {
  WebRtcVadInst* instance = WebRtcVad_Create();
  if (instance == nullptr) return std::nullopt;
  if (WebRtcVad_Init(instance) != 0) {
    WebRtcVad_Free(instance);
    return std::nullopt;
  }
  return Fvad(instance);
}

Fvad::Fvad(Fvad&& other) noexcept
    : instance_(std::exchange(other.instance_, nullptr)), rate_(other.rate_) {}

Fvad& Fvad::operator=(Fvad&& other) noexcept {
  if (this != &other) {
    if (instance_ != nullptr) WebRtcVad_Free(handle(instance_));
    instance_ = std::exchange(other.instance_, nullptr);
    rate_ = other.rate_;
  }
  return *this;
}

Fvad::~Fvad() {
  if (instance_ != nullptr) WebRtcVad_Free(handle(instance_));
}

bool Fvad::set_mode(int mode) {
  if (instance_ == nullptr || mode < 0 || mode > 3) return false;
  return WebRtcVad_set_mode(handle(instance_), mode) == 0;
}

bool Fvad::set_sample_rate(int rate) {
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return false;
  rate_ = rate;
  return true;
}

int Fvad::process(std::span<const std::int16_t> frame) {
  if (instance_ == nullptr) return -1;
  // Only 10, 20 and 30 ms frames are accepted by the detector.
  if (WebRtcVad_ValidRateAndFrameLength(rate_, frame.size()) != 0) return -1;
  const int voiced = WebRtcVad_Process(handle(instance_), rate_, frame.data(), frame.size());
  if (voiced < 0) return -1;
  return voiced > 0 ? 1 : 0;
}

}  // namespace platform::vad
