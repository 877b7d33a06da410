#include "adapters/on_device_protocol/wire_records.hpp"

namespace vd::adapters::on_device_protocol {

const json::RecordDesc& json_describe(json::Tag<Request>) {
  static const auto d = json::record<Request>(
      "Request", json::Unknown::Ignore,
      {
          json::field<&Request::mode>("mode"),
          json::field<&Request::language>("language"),
          json::field<&Request::generation_language>("generation_language", {.skip = json::Skip::IfAbsent}),
          json::field<&Request::progress_path>("progress_path", {.skip = json::Skip::IfAbsent}),
          json::field<&Request::fine_grained>("fine_grained", {.skip = json::Skip::IfAbsent}),
          json::field<&Request::audio_path>("audio_path", {.skip = json::Skip::IfAbsent}),
          json::field<&Request::text>("text", {.skip = json::Skip::IfAbsent}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Capability>) {
  static const auto d = json::record<Capability>("Capability", json::Unknown::Ignore,
                                                 {
                                                     json::field<&Capability::state>("state"),
                                                     json::field<&Capability::reason>("reason", {.skip = json::Skip::IfAbsent}),
                                                 });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Availability>) {
  static const auto d = json::record<Availability>("Availability", json::Unknown::Ignore,
                                                   {
                                                       json::field<&Availability::speech>("speech"),
                                                       json::field<&Availability::summary>("summary"),
                                                   });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Segment>) {
  static const auto d = json::record<Segment>("Segment", json::Unknown::Ignore,
                                              {
                                                  json::field<&Segment::start_ms>("start_ms"),
                                                  json::field<&Segment::end_ms>("end_ms"),
                                                  json::field<&Segment::text>("text"),
                                              });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Transcript>) {
  static const auto d = json::record<Transcript>("Transcript", json::Unknown::Ignore,
                                                 {
                                                     json::field<&Transcript::text>("text"),
                                                     json::field<&Transcript::segments>("segments"),
                                                 });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SummaryOutput>) {
  static const auto d = json::record<SummaryOutput>("SummaryOutput", json::Unknown::Ignore,
                                                    {
                                                        json::field<&SummaryOutput::title>("title"),
                                                        json::field<&SummaryOutput::summary>("summary"),
                                                    });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Failure>) {
  static const auto d = json::record<Failure>("Failure", json::Unknown::Ignore,
                                              {
                                                  json::field<&Failure::error>("error"),
                                                  json::field<&Failure::error_code>("error_code"),
                                              });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Progress>) {
  static const auto d =
      json::record<Progress>("Progress", json::Unknown::Ignore, {json::field<&Progress::fraction>("fraction")});
  return d;
}

}  // namespace vd::adapters::on_device_protocol
