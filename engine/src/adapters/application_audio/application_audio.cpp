#include "adapters/application_audio/application_audio.hpp"

#include <algorithm>
#include <optional>

#include "platform/audio/bridge.hpp"

namespace vd::adapters::application_audio {

using Kind = ApplicationAudioError::Kind;

const json::RecordDesc& json_describe(json::Tag<AudioApplication>) {
  static const auto d = json::record<AudioApplication>("AudioApplication", json::Unknown::Ignore,
                                                       {
                                                           json::field<&AudioApplication::bundle_id>("bundle_id"),
                                                           json::field<&AudioApplication::display_name>("display_name"),
                                                           json::field<&AudioApplication::bundle_path>("bundle_path"),
                                                       });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<AudioProcess>) {
  static const auto d = json::record<AudioProcess>("AudioProcess", json::Unknown::Ignore,
                                                   {
                                                       json::field<&AudioProcess::object_id>("object_id"),
                                                       json::field<&AudioProcess::pid>("pid"),
                                                       json::field<&AudioProcess::bundle_id>("bundle_id"),
                                                       json::field<&AudioProcess::executable_path>("executable_path"),
                                                       json::field<&AudioProcess::running_output>("running_output"),
                                                   });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<ApplicationAudioSnapshot>) {
  static const auto d = json::record<ApplicationAudioSnapshot>(
      "ApplicationAudioSnapshot", json::Unknown::Ignore,
      {
          json::field<&ApplicationAudioSnapshot::applications>("applications"),
          json::field<&ApplicationAudioSnapshot::processes>("processes"),
      });
  return d;
}

namespace {

// The bridge's default-output record; every field may be absent or null.
struct DefaultOutputRecord {
  std::optional<std::string> device_uid;
  std::optional<std::string> device_name;
  std::optional<std::int64_t> transport_type;
  std::optional<std::int64_t> data_source;
};

const json::RecordDesc& json_describe(json::Tag<DefaultOutputRecord>) {
  static const auto d = json::record<DefaultOutputRecord>(
      "DefaultOutputDevice", json::Unknown::Ignore,
      {
          json::field<&DefaultOutputRecord::device_uid>("device_uid"),
          json::field<&DefaultOutputRecord::device_name>("device_name"),
          json::field<&DefaultOutputRecord::transport_type>("transport_type"),
          json::field<&DefaultOutputRecord::data_source>("data_source"),
      });
  return d;
}

}  // namespace

std::string ApplicationAudioError::text() const {
  switch (kind) {
    case Kind::CannotResolve: return "cannot resolve application: " + detail;
    case Kind::DiscoveryFailed: return "application discovery failed: " + detail;
    case Kind::InvalidSnapshot: return "invalid application snapshot: " + detail;
    case Kind::MultipleApplications:
      return "audio process belongs to multiple selected applications: pid=" + std::to_string(pid);
  }
  return detail;
}

namespace {

ApplicationAudioError error(Kind kind, std::string detail) { return {kind, std::move(detail), 0}; }

template <class R>
Result<R, ApplicationAudioError> read_record(const char* json_text) {
  if (!json_text) return fail(error(Kind::DiscoveryFailed, "no application information returned"));
  const std::string_view text(json_text);
  auto value = json::parse(text);
  if (!value.ok()) return fail(error(Kind::InvalidSnapshot, value.error().message));
  if (const json::Value* e = value.value().find("error"); e && e->is_string()) {
    return fail(error(Kind::DiscoveryFailed, *e->as_string()));
  }
  // Read from the text itself: a value tree would have merged a repeated key.
  auto record = json::from_text<R>(text);
  if (!record.ok()) return fail(error(Kind::InvalidSnapshot, record.error().message));
  return std::move(record).value();
}

// Calls a bridge query, reads its answer and releases it.
template <class T>
Result<T, ApplicationAudioError> ask(char* answer) {
  auto result = read_answer<T>(answer);
  viduza_dazo_application_audio_free(answer);
  return result;
}

}  // namespace

template <class T>
Result<T, ApplicationAudioError> read_answer(const char* json_text) {
  return read_record<T>(json_text);
}

template <>
Result<ports::DefaultOutputDevice, ApplicationAudioError> read_answer(const char* json_text) {
  auto record = read_record<DefaultOutputRecord>(json_text);
  if (!record.ok()) return fail(std::move(record).error());
  auto& r = record.value();
  return ports::DefaultOutputDevice{r.device_uid, r.device_name, r.transport_type, r.data_source};
}

template Result<AudioApplication, ApplicationAudioError> read_answer(const char*);
template Result<AudioProcess, ApplicationAudioError> read_answer(const char*);
template Result<ApplicationAudioSnapshot, ApplicationAudioError> read_answer(const char*);

Result<AudioApplication, ApplicationAudioError> inspect_audio_application(std::string_view application) {
  if (application.find('\0') != std::string_view::npos) {
    return fail(error(Kind::CannotResolve, std::string(application)));
  }
  const std::string text(application);
  return ask<AudioApplication>(viduza_dazo_audio_application(text.c_str()));
}

Result<ApplicationAudioSnapshot, ApplicationAudioError> application_audio_snapshot() {
  return ask<ApplicationAudioSnapshot>(viduza_dazo_application_audio_snapshot());
}

Result<ApplicationAudioSnapshot, ApplicationAudioError> application_audio_snapshot_of(const std::string& bundle_id) {
  return ask<ApplicationAudioSnapshot>(viduza_dazo_application_audio_snapshot_of(bundle_id.c_str()));
}

Result<ports::DefaultOutputDevice, ApplicationAudioError> default_output_device() {
  return ask<ports::DefaultOutputDevice>(viduza_dazo_default_output_snapshot());
}

Result<std::vector<std::vector<AudioProcess>>, ApplicationAudioError> resolve_application_processes(
    const std::vector<AudioApplication>& applications, const std::vector<AudioProcess>& processes) {
  std::vector<std::vector<AudioProcess>> lists(applications.size());
  for (const AudioProcess& process : processes) {
    std::optional<std::size_t> owner;
    for (std::size_t i = 0; i < applications.size(); ++i) {
      if (process.bundle_id.empty() || process.bundle_id != applications[i].bundle_id) continue;
      if (owner) {
        ApplicationAudioError e = error(Kind::MultipleApplications, {});
        e.pid = process.pid;
        return fail(std::move(e));
      }
      owner = i;
    }
    if (owner) lists[*owner].push_back(process);
  }
  for (auto& list : lists) {
    std::stable_sort(list.begin(), list.end(),
                     [](const AudioProcess& a, const AudioProcess& b) { return a.object_id < b.object_id; });
  }
  return lists;
}

}  // namespace vd::adapters::application_audio
