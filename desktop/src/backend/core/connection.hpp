#pragma once
// How the desktop reaches the engine: which executable, in which working directory, with
// which configuration and resource folder. Stored in `connection.json` of the desktop state
// folder; the working directory and the execution root are never written.

#include <filesystem>
#include <optional>
#include <string>

#include "backend/core/error.hpp"
#include "common/json.hpp"

namespace desktop::backend {

struct Connection {
  std::string cli_path{};
  std::string working_directory{};  // empty until completed
  std::string config_path{};        // managed: the profile's settings.json; else a dotenv file; may be empty
  std::optional<std::string> recording_reference_root{};
  std::optional<std::string> recording_execution_root{};  // in memory only
  std::optional<std::string> dependency_directory{};
  bool managed = false;
  bool operator==(const Connection&) const = default;
};

inline constexpr const char* kConnectionFile = "connection.json";
inline constexpr const char* kEngineProgram = "viduza-dazo";

// The read form (the file, and the `connect` argument): "dotenv_path" is another name of
// "config_path", "working_directory" is accepted as the legacy working directory.
vd::Result<Connection, vd::json::Error> read_connection(const vd::json::Value& value);
vd::Result<Connection, vd::json::Error> read_connection_text(std::string_view text);
// The written form: "managed", "recording_reference_root", "cli_path", "dependency_directory",
// "config_path", in this order, pretty-printed.
std::string connection_pretty(const Connection& c);
std::string connection_compact(const Connection& c);

// The engine path and a non-empty configuration path must be absolute existing files.
Result<void> validate_connection(const Connection& c);

// Completes a stored connection (legacy working directory, default configuration path,
// dependency directory, working directory = the execution directory).
Result<Connection> resolve_connection(Connection c, const std::filesystem::path& execution_directory,
                                      const std::optional<std::string>& dotenv);

// Completes a connection chosen in the interface: never managed, never with reference roots.
Result<Connection> resolve_reconnection(Connection requested, const std::optional<Connection>& current,
                                        const std::filesystem::path& execution_directory);

// The development fallback: an unmanaged connection to the bundled engine with the dotenv file.
Result<std::optional<Connection>> existing_default_connection(const std::filesystem::path& resource_directory,
                                                              const std::filesystem::path& execution_directory,
                                                              const std::optional<std::string>& dotenv);

// Points a connection whose engine no longer exists at the bundled engine.
void restore_missing_cli(Connection& c, const std::filesystem::path& resource_directory);

// A program the desktop may run as the engine: the bundled engine, or a regular executable
// file owned by this user or root that neither its group nor others may write (nor its folder).
Result<void> check_engine_program(const std::filesystem::path& program, const std::filesystem::path& resource_directory);

// A run id the engine can name a run by; checked before an id goes to any engine command.
Result<void> check_run_id(std::string_view run_id);

}  // namespace desktop::backend
