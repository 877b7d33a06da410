#include "platform/resample/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/resample/soxr_module.hpp"

namespace vd::platform::resample {

Result<Resampler, std::string> Resampler::create(double source_rate, double target_rate) {
  if (!(source_rate > 0) || !(target_rate > 0)) return fail(std::string("The sample rates must be positive."));
  auto module = soxr_module();
  if (!module) return fail(std::move(module).error());
  void* state = (*module)->create(source_rate, target_rate);
  if (state == nullptr) return fail(std::string("The audio resampler could not be made."));
  return Resampler(*module, state, target_rate / source_rate);
}

Resampler::Resampler(Resampler&& other) noexcept
    : module_(other.module_), state_(std::exchange(other.state_, nullptr)), ratio_(other.ratio_) {}

Resampler& Resampler::operator=(Resampler&& other) noexcept {
  if (this != &other) {
    if (state_ != nullptr) module_->destroy(state_);
    module_ = other.module_;
    state_ = std::exchange(other.state_, nullptr);
    ratio_ = other.ratio_;
  }
  return *this;
}

Resampler::~Resampler() {
  if (state_ != nullptr) module_->destroy(state_);
}

void Resampler::process(std::span<const float> samples, std::vector<float>& out) {
  size_t at = 0;
  while (at < samples.size()) {
    const size_t room = size_t(std::ceil(double(samples.size() - at) * ratio_)) + 64;
    const size_t before = out.size();
    out.resize(before + room);
    size_t used = 0, made = 0;
    module_->process(state_, samples.data() + at, samples.size() - at, &used, out.data() + before, room, &made);
    out.resize(before + made);
    at += used;
    if (used == 0 && made == 0) break;
  }
}

void Resampler::finish(std::vector<float>& out) {
  constexpr size_t kRoom = 4096;
  for (;;) {
    const size_t before = out.size();
    out.resize(before + kRoom);
    size_t made = 0;
    module_->process(state_, nullptr, 0, nullptr, out.data() + before, kRoom, &made);
    out.resize(before + made);
    if (made == 0) return;
  }
}

namespace {

void append_int16(const std::vector<float>& values, std::vector<std::int16_t>& out) {
  for (const float v : values) {
    out.push_back(std::int16_t(std::clamp(std::round(double(v) * 32768.0), -32768.0, 32767.0)));
  }
}

}  // namespace

void Resampler::process(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out) {
  scratch_in_.resize(samples.size());
  std::transform(samples.begin(), samples.end(), scratch_in_.begin(), [](std::int16_t s) { return float(s) / 32768.0f; });
  scratch_out_.clear();
  process(std::span<const float>(scratch_in_), scratch_out_);
  append_int16(scratch_out_, out);
}

void Resampler::finish(std::vector<std::int16_t>& out) {
  scratch_out_.clear();
  finish(scratch_out_);
  append_int16(scratch_out_, out);
}

}  // namespace vd::platform::resample
