#pragma once
// The stand-in for the separated transcriber's TurnRecognizer: of the kind the test names, it
// answers each turn's clip with the test's function of it, or by default with "f<frames>" (the
// clip's 16-bit mono frames after its 44-byte header). It counts the clips it was asked for
// and keeps each proof of members it was given. Workers may call it at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/separated_transcriber/turns.hpp"

namespace vd::test {

class FakeTurnRecognizer : public adapters::separated_transcriber::TurnRecognizer {
 public:
  using Error = ports::TranscriberError;
  using Answer = std::function<Result<std::string, Error>(std::span<const std::uint8_t> clip)>;
  using Members = std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>;

  Kind which = Kind::OwnKey;
  Answer answer;

  mutable std::atomic<int> calls{0};
  mutable std::mutex mutex;
  mutable std::vector<Members> proofs;

  static std::size_t frames(std::span<const std::uint8_t> clip) { return (clip.size() - 44) / 2; }

  Kind kind() const override { return which; }
  Result<std::string, Error> recognize(std::span<const std::uint8_t> clip,
                                       const adapters::separated_transcriber::TurnContext&) const override {
    ++calls;
    if (answer) return answer(clip);
    return "f" + std::to_string(frames(clip));
  }
  Result<void, Error> prove_members(std::span<const std::uint8_t>, const Members& members,
                                    const adapters::separated_transcriber::TurnContext&) const override {
    std::lock_guard lock(mutex);
    proofs.push_back(members);
    return {};
  }
};

}  // namespace vd::test
