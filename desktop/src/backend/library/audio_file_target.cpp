#include "backend/library/audio_file_target.hpp"

namespace desktop::backend {

namespace json = vd::json;

const json::RecordDesc& json_describe(json::Tag<AudioFileTarget::Original>) {
  using R = AudioFileTarget::Original;
  static const auto d = json::record<R>("Original", json::Unknown::Ignore,
                                        {json::field<&R::source>("source"), json::field<&R::capture_index>("capture_index")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<AudioFileTarget::Candidate>) {
  using R = AudioFileTarget::Candidate;
  static const auto d = json::record<R>("Candidate", json::Unknown::Ignore, {json::field<&R::path>("path")});
  return d;
}

const json::UnionDesc& json_describe(json::Tag<AudioFileTarget>) {
  static const auto d = json::tagged_union<AudioFileTarget>("AudioFileTarget", "kind",
                                                            {json::fields("original"), json::fields("candidate")});
  return d;
}

}  // namespace desktop::backend
