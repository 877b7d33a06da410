#include "platform/resample/resampler.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace platform::resample {

void Resampler::Free::operator()(void* soxr) const { soxr_delete(static_cast<soxr_t>(soxr)); }

std::optional<Resampler> Resampler::create(double source_rate, double target_rate) {
  if (!(source_rate > 0) || !(target_rate > 0)) return std::nullopt;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the callers run several conversions or decoders side by side themselves.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t soxr = soxr_create(source_rate, target_rate, 1, &error, &io, &quality, &runtime);
  if (error != nullptr || soxr == nullptr) {
    if (soxr != nullptr) soxr_delete(soxr);
    return std::nullopt;
  }
  return Resampler(soxr, target_rate / source_rate);
}

void Resampler::process(std::span<const float> samples, std::vector<float>& out) {
  auto* soxr = static_cast<soxr_t>(soxr_.get());
  size_t at = 0;
  while (at < samples.size()) {
    const size_t room = size_t(std::ceil(double(samples.size() - at) * ratio_)) + 64;
    const size_t before = out.size();
    out.resize(before + room);
    size_t used = 0, made = 0;
    soxr_process(soxr, samples.data() + at, samples.size() - at, &used, out.data() + before, room, &made);
    out.resize(before + made);
    at += used;
    if (used == 0 && made == 0) break;
  }
}

void Resampler::finish(std::vector<float>& out) {
  auto* soxr = static_cast<soxr_t>(soxr_.get());
  for (;;) {
    const size_t before = out.size();
    out.resize(before + 4096);
    size_t made = 0;
    soxr_process(soxr, nullptr, 0, nullptr, out.data() + before, 4096, &made);
    out.resize(before + made);
    if (made == 0) return;
  }
}

std::vector<std::int16_t> resample_int16(std::span<const std::int16_t> samples, std::uint32_t source_rate,
                                         std::uint32_t target_rate) {
  if (samples.empty() || source_rate == target_rate || source_rate == 0 || target_rate == 0)
    return {samples.begin(), samples.end()};
  auto resampler = Resampler::create(source_rate, target_rate);
  if (!resampler) return {samples.begin(), samples.end()};
  std::vector<float> in(samples.size()), out;
  std::transform(samples.begin(), samples.end(), in.begin(), [](std::int16_t s) { return float(s) / 32768.0f; });
  out.reserve(size_t(double(samples.size()) * target_rate / source_rate) + 64);
  resampler->process(in, out);
  resampler->finish(out);
  std::vector<std::int16_t> result(out.size());
  std::transform(out.begin(), out.end(), result.begin(), [](float v) {
    return std::int16_t(std::clamp(std::round(double(v) * 32768.0), -32768.0, 32767.0));
  });
  return result;
}

}  // namespace platform::resample
