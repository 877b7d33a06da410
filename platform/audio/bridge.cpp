#include "platform/audio/bridge.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/audio/applications.hpp"
#include "platform/audio/process_tap.hpp"
#include "platform/audio/pulse.hpp"
#include "platform/effects/effects.hpp"

namespace audio = vd::platform::audio;

struct ViduzaDazoProcessTap {
  std::unique_ptr<audio::ProcessTap> tap;
};

namespace {

constexpr const char* kClientName = "viduza-dazo";

void write_message(char* error, size_t capacity, const std::string& text) {
  if (!error || capacity == 0) return;
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

std::vector<std::int32_t> pids_of(const uint32_t* ids, size_t count) {
  std::vector<std::int32_t> pids;
  for (size_t i = 0; i < count; ++i) {
    if (ids[i] > 0 && ids[i] <= static_cast<uint32_t>(INT32_MAX)) pids.push_back(static_cast<std::int32_t>(ids[i]));
  }
  return pids;
}

char* copy_json(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string error_json(const std::string& text) {
  std::string out;
  vd::json::TextWriter w(out, false);
  w.begin_object();
  w.key("error");
  w.string(text);
  w.end_object();
  return out;
}

void write_application(vd::json::TextWriter& w, const audio::DesktopApplication& app) {
  w.begin_object();
  w.key("bundle_id");
  w.string(app.id);
  w.key("display_name");
  w.string(app.name);
  w.key("bundle_path");
  w.string(app.install_path);
  w.end_object();
}

// Whether a process of `app` runs (`process_belongs`). The recorder asks several times a second,
// so the process that answered last time is checked first; the whole process table is read, at
// most once per `Processes`, only when that process is gone or belongs elsewhere now. A process's
// files are read once per `Processes`, however many applications it is compared with.
class Processes {
 public:
  bool runs(const audio::DesktopApplication& app) {
    {
      std::lock_guard lock(last_mutex());
      const auto it = last_match().find(app.id);
      if (it != last_match().end()) {
        audio::ProcessFacts& last = facts(it->second);
        if (!last.executable().empty() && audio::process_belongs(app, last)) return true;
        last_match().erase(it);
      }
    }
    if (!all_) {
      all_.emplace();
      for (auto& p : audio::running_processes()) all_->emplace_back(std::move(p));
    }
    const auto found = std::find_if(all_->begin(), all_->end(),
                                    [&](audio::ProcessFacts& p) { return audio::process_belongs(app, p); });
    if (found == all_->end()) return false;
    std::lock_guard lock(last_mutex());
    if (last_match().size() > 256) last_match().clear();
    last_match()[app.id] = found->pid();
    return true;
  }

  // The facts of process `pid`: those already looked at, or the process table's when it has been
  // read.
  audio::ProcessFacts& facts(std::int32_t pid) {
    if (const auto it = others_.find(pid); it != others_.end()) return it->second;
    if (all_) {
      const auto it = std::lower_bound(all_->begin(), all_->end(), pid,
                                       [](const audio::ProcessFacts& f, std::int32_t p) { return f.pid() < p; });
      if (it != all_->end() && it->pid() == pid) return *it;
    }
    return others_.try_emplace(pid, audio::ProcessInfo{pid, audio::process_executable(pid)}).first->second;
  }

 private:
  static std::mutex& last_mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::int32_t>& last_match() {
    static std::map<std::string, std::int32_t> m;
    return m;
  }
  std::optional<std::vector<audio::ProcessFacts>> all_;  // by pid, as `running_processes` lists them
  std::map<std::int32_t, audio::ProcessFacts> others_;   // the processes looked at outside the table
};

}  // namespace

extern "C" {

ViduzaDazoProcessTap* viduza_dazo_process_tap_create(const uint32_t* ids, size_t count, int32_t mute_behavior,
                                                     double* sample_rate, uint32_t* bits_per_channel,
                                                     bool* is_float, char* error, size_t error_capacity) {
  if ((count > 0 && !ids) || !sample_rate || !bits_per_channel || !is_float) {
    write_message(error, error_capacity, "process IDs and format outputs are required");
    return nullptr;
  }
  if (mute_behavior != 0) {
    write_message(error, error_capacity, "only CATapUnmuted is supported");
    return nullptr;
  }
  auto handle = std::unique_ptr<ViduzaDazoProcessTap>(new (std::nothrow) ViduzaDazoProcessTap);
  if (!handle) {
    write_message(error, error_capacity, "failed to allocate process tap");
    return nullptr;
  }
  auto tap = audio::ProcessTap::create(pids_of(ids, count));
  if (!tap.ok()) {
    write_message(error, error_capacity, "create process tap failed: " + tap.error());
    return nullptr;
  }
  handle->tap = std::move(tap).value();
  const audio::TapFormat& f = handle->tap->format();
  *sample_rate = f.sample_rate;
  *bits_per_channel = f.bits_per_channel;
  *is_float = f.is_float;
  return handle.release();
}

size_t viduza_dazo_process_tap_read(ViduzaDazoProcessTap* tap, uint8_t* destination, size_t capacity,
                                    uint64_t* dropped) {
  if (!tap || !destination || capacity == 0 || !dropped) return 0;
  return tap->tap->read({destination, capacity}, *dropped);
}

bool viduza_dazo_process_tap_wait(ViduzaDazoProcessTap* tap, uint32_t timeout_ms) {
  if (!tap) return false;
  return tap->tap->wait_readable(std::chrono::milliseconds(timeout_ms));
}

void viduza_dazo_process_tap_wake(ViduzaDazoProcessTap* tap) {
  if (tap) tap->tap->interrupt();
}

bool viduza_dazo_process_tap_update(ViduzaDazoProcessTap* tap, const uint32_t* ids, size_t count, char* error,
                                    size_t error_capacity) {
  if (!tap || (count > 0 && !ids)) {
    write_message(error, error_capacity, "process IDs and format outputs are required");
    return false;
  }
  auto updated = tap->tap->update(pids_of(ids, count));
  if (!updated.ok()) {
    write_message(error, error_capacity, "update process tap failed: " + updated.error());
    return false;
  }
  return true;
}

void viduza_dazo_process_tap_progress(ViduzaDazoProcessTap* tap, uint64_t* io_callbacks, uint64_t* bytes_written) {
  std::uint64_t callbacks = 0;
  std::uint64_t written = 0;
  if (tap) tap->tap->progress(callbacks, written);
  if (io_callbacks) *io_callbacks = callbacks;
  if (bytes_written) *bytes_written = written;
}

uint64_t viduza_dazo_process_tap_changes(ViduzaDazoProcessTap* tap) { return tap ? tap->tap->changes() : 0; }

uint64_t viduza_dazo_process_tap_delay_ns(ViduzaDazoProcessTap* tap) {
  return tap ? static_cast<uint64_t>(audio::ProcessTap::delay().count()) : 0;
}

void viduza_dazo_process_tap_destroy(ViduzaDazoProcessTap* tap) { delete tap; }

bool viduza_dazo_application_is_running(const char* bundle_id) {
  if (!bundle_id) return false;
  // The recorder asks several times a second while the application runs; the desktop entry it
  // found is used again for a little while, but only to say yes: any no is checked afresh.
  static std::mutex entries_mutex;
  static std::map<std::string, std::pair<std::chrono::steady_clock::time_point, audio::DesktopApplication>> entries;
  constexpr auto kEntryReuse = std::chrono::seconds(2);
  const auto now = vd::platform::effects().monotonic_now();
  std::optional<audio::DesktopApplication> known;
  {
    std::lock_guard lock(entries_mutex);
    const auto it = entries.find(bundle_id);
    if (it != entries.end() && now - it->second.first < kEntryReuse) known = it->second.second;
  }
  if (known && Processes().runs(*known)) return true;
  const auto app = audio::find_application(bundle_id);
  const bool running = app && Processes().runs(*app);
  std::lock_guard lock(entries_mutex);
  if (running) {
    if (entries.size() > 256) entries.clear();
    entries.insert_or_assign(bundle_id, std::make_pair(now, *app));
  } else {
    entries.erase(bundle_id);
  }
  return running;
}

char* viduza_dazo_audio_application(const char* application) {
  if (!application || !*application) return nullptr;
  const auto app = application[0] == '/' ? audio::application_at(application) : audio::find_application(application);
  if (!app) return nullptr;
  std::string out;
  vd::json::TextWriter w(out, false);
  write_application(w, *app);
  return copy_json(out);
}

namespace {

char* application_audio_snapshot(const char* only_id) {
  bool opened = true;
  auto clients = audio::kept_connection().with([&](audio::Connection& c) {
    opened = false;
    return c.client_processes();
  });
  if (!clients.ok()) {
    return copy_json(error_json((opened ? "process enumeration: " : "process snapshot: ") + clients.error().text));
  }
  Processes processes;
  std::string out;
  vd::json::TextWriter w(out, false);
  w.begin_object();
  w.key("applications");
  w.begin_array();
  // The whole snapshot offers the applications a person may choose; the snapshot of one
  // application looks at that entry whatever its listing says.
  const auto installed = only_id ? audio::installed_applications() : audio::listed_applications();
  std::vector<const audio::DesktopApplication*> idle;
  for (const auto& app : installed) {
    if (only_id && app.id != only_id) continue;
    if (!processes.runs(app)) {
      if (!only_id) idle.push_back(&app);
      continue;
    }
    write_application(w, app);
  }
  // Any installed application can be registered here: the recorder follows it whenever it runs.
  // The whole snapshot lists the others after the running ones, so that a person can choose
  // from everything installed; the snapshot of one application stays the running one only.
  for (const audio::DesktopApplication* app : idle) write_application(w, *app);
  w.end_array();
  w.key("processes");
  w.begin_array();
  // Each audio process is named by the application it belongs to: the one asked about, or the
  // first of the listed ones that tells its processes apart by more than their program, else the
  // first of the others; empty when none.
  for (const auto& p : clients.value()) {
    audio::ProcessFacts& facts = processes.facts(p.pid);
    std::string owner;
    for (const bool by_program : {false, true}) {
      for (const auto& app : installed) {
        if ((only_id && app.id != only_id) || (app.kind == audio::ApplicationKind::Program) != by_program) continue;
        if (audio::process_belongs(app, facts)) {
          owner = app.id;
          break;
        }
      }
      if (!owner.empty()) break;
    }
    w.begin_object();
    w.key("object_id");
    w.u64(static_cast<std::uint64_t>(p.pid));
    w.key("pid");
    w.i64(p.pid);
    w.key("bundle_id");
    w.string(owner);
    w.key("executable_path");
    w.string(facts.executable());
    w.key("running_output");
    w.boolean(p.running_output);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return copy_json(out);
}

}  // namespace

char* viduza_dazo_application_audio_snapshot(void) { return application_audio_snapshot(nullptr); }

char* viduza_dazo_application_audio_snapshot_of(const char* bundle_id) {
  return application_audio_snapshot(bundle_id ? bundle_id : "");
}

char* viduza_dazo_default_output_snapshot(void) {
  std::string out;
  vd::json::TextWriter w(out, false);
  w.begin_object();
  auto device = audio::kept_connection().with([](audio::Connection& c) { return c.default_output_device(); });
  if (device.ok()) {
    const auto& d = device.value();
    if (d.device_uid) w.key("device_uid"), w.string(*d.device_uid);
    if (d.device_name) w.key("device_name"), w.string(*d.device_name);
    if (d.transport_type) w.key("transport_type"), w.u64(static_cast<std::uint64_t>(*d.transport_type));
    if (d.data_source) w.key("data_source"), w.u64(static_cast<std::uint64_t>(*d.data_source));
  }
  w.end_object();
  return copy_json(out);
}

char* viduza_dazo_application_audio_notes(void) {
  std::string out;
  vd::json::TextWriter w(out, false);
  w.begin_array();
  for (const std::string& note : audio::take_stream_origin_notes()) w.string(note);
  w.end_array();
  return copy_json(out);
}

char* viduza_dazo_application_audio_unresolved_of(const char* bundle_id) {
  std::string out;
  vd::json::TextWriter w(out, false);
  w.begin_array();
  const std::string_view id = bundle_id ? bundle_id : "";
  for (const auto& app : audio::installed_applications()) {
    if (app.id != id || app.kind != audio::ApplicationKind::Flatpak) continue;
    for (const std::string& note : audio::unresolved_stream_origin_notes(app.sandbox_id)) w.string(note);
    break;
  }
  w.end_array();
  return copy_json(out);
}

void viduza_dazo_application_audio_free(char* json) { std::free(json); }

}  // extern "C"
