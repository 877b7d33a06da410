#pragma once
// The libpulse module (libvd-pulse.so): pulse.cpp and process_tap.cpp built on their own with
// libpulse, so that only a command that talks to the sound server loads it. The programs reach
// it through pulse_loader.cpp, which keeps the Connection, RecordStream and ProcessTap
// interfaces; their objects hold the module's own objects, opaque to the programs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/process_tap.hpp"
#include "platform/audio/pulse.hpp"

namespace vd::platform::audio {

struct PulseModule {
  // Raised whenever this table or the types it passes change.
  static constexpr std::uint32_t kVersion = 4;
  std::uint32_t version = kVersion;

  Result<void*, AudioError> (*connection_open)(std::string_view client_name, std::chrono::milliseconds timeout) = nullptr;
  void (*connection_delete)(void* connection) = nullptr;
  bool (*connection_alive)(const void* connection) = nullptr;
  Result<ServerDefaults, AudioError> (*defaults)(void* connection) = nullptr;
  Result<std::optional<SourceInfo>, AudioError> (*source)(void* connection, const std::string& name) = nullptr;
  Result<DefaultOutputDevice, AudioError> (*default_output_device)(void* connection) = nullptr;
  Result<std::vector<AudioClientProcess>, AudioError> (*client_processes)(void* connection) = nullptr;
  Result<void, AudioError> (*watch)(void* connection) = nullptr;
  Result<void*, Connection::StartError> (*record)(void* connection, const std::string& source, const RecordSpec& spec,
                                                  RecordCallbacks callbacks) = nullptr;
  void (*stream_delete)(void* stream) = nullptr;
  std::optional<std::int64_t> (*transport_type_of)(std::string_view bus, std::string_view device_class,
                                                   int port_type) = nullptr;
  std::optional<std::int64_t> (*data_source_of)(int port_type, std::string_view port_name) = nullptr;

  Result<void*, std::string> (*tap_create)(std::vector<std::int32_t> pids) = nullptr;
  void (*tap_delete)(void* tap) = nullptr;
  TapFormat (*tap_format)(const void* tap) = nullptr;
  Result<void, std::string> (*tap_update)(void* tap, std::vector<std::int32_t> pids) = nullptr;
  std::size_t (*tap_read)(void* tap, std::span<std::uint8_t> destination, std::uint64_t& dropped) = nullptr;
  void (*tap_progress)(const void* tap, std::uint64_t& callbacks, std::uint64_t& written) = nullptr;
  std::size_t (*tap_stream_count)(const void* tap) = nullptr;
  bool (*tap_wait_readable)(void* tap, std::chrono::milliseconds timeout) = nullptr;
  void (*tap_interrupt)(void* tap) = nullptr;
  std::uint64_t (*tap_changes)(const void* tap) = nullptr;
  std::vector<std::string> (*take_origin_notes)() = nullptr;
  std::vector<std::string> (*unresolved_origin_notes)(std::string_view flatpak_id) = nullptr;
};

inline constexpr const char* kPulseModuleFile = "libvd-pulse.so";
inline constexpr const char* kPulseModuleEntry = "vd_module_pulse";

}  // namespace vd::platform::audio
