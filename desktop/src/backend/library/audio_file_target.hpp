#pragma once
// The audio file that an audio-file action names: one saved capture of the conversation (its
// source key and capture index as the run's inspection lists them) or the preview clip of an
// unknown-speaker candidate (its path as the run's candidates list it). Read from the interface's
// `target` argument, tagged by "kind", as an object or as an array [kind, fields...]; whether it
// names a real file is decided when it is resolved.

#include <cstdint>
#include <string>
#include <variant>

#include "common/json.hpp"

namespace desktop::backend {

struct AudioFileTarget {
  struct Original {
    std::string source;
    std::uint64_t capture_index;  // no initialiser: the enclosing variant must stay default-constructible
    bool operator==(const Original&) const = default;
  };
  struct Candidate {
    std::string path;
    bool operator==(const Candidate&) const = default;
  };
  std::variant<Original, Candidate> value;
  bool operator==(const AudioFileTarget&) const = default;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<AudioFileTarget::Original>);
const vd::json::RecordDesc& json_describe(vd::json::Tag<AudioFileTarget::Candidate>);
const vd::json::UnionDesc& json_describe(vd::json::Tag<AudioFileTarget>);

}  // namespace desktop::backend
