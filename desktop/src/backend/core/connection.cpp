#include "backend/core/connection.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "desktop_api/desktop_api.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

// The read form of `connection.json`.
struct StoredConnection {
  bool managed = false;
  std::optional<std::string> recording_reference_root{};
  std::string cli_path{};
  std::string working_directory{};
  std::optional<std::string> dependency_directory{};
  std::string config_path{};
};

// The written form, in the file's key order; unset paths are written as null.
struct WrittenConnection {
  bool managed = false;
  std::optional<std::string> recording_reference_root{};
  std::string cli_path{};
  std::optional<std::string> dependency_directory{};
  std::string config_path{};
};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path parent_or_empty(const std::string& path) {
  if (path.empty()) return {};
  const fs::path p(path);
  return p.has_relative_path() ? p.parent_path() : fs::path{};
}

WrittenConnection written(const Connection& c) {
  return {c.managed, c.recording_reference_root, c.cli_path, c.dependency_directory, c.config_path};
}

const json::RecordDesc& json_describe(json::Tag<StoredConnection>) {
  static const auto d = json::record<StoredConnection>(
      "Connection", json::Unknown::IgnoreDistinct,
      {
          json::field<&StoredConnection::managed>("managed", {.defaulted = true}),
          json::field<&StoredConnection::recording_reference_root>("recording_reference_root"),
          json::field<&StoredConnection::cli_path>("cli_path"),
          json::field<&StoredConnection::working_directory>("working_directory", {.defaulted = true}),
          json::field<&StoredConnection::dependency_directory>("dependency_directory"),
          json::field<&StoredConnection::config_path>("config_path", {.aliases = {"dotenv_path"}}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<WrittenConnection>) {
  static const auto d = json::record<WrittenConnection>(
      "Connection", json::Unknown::Ignore,
      {
          json::field<&WrittenConnection::managed>("managed"),
          json::field<&WrittenConnection::recording_reference_root>("recording_reference_root"),
          json::field<&WrittenConnection::cli_path>("cli_path"),
          json::field<&WrittenConnection::dependency_directory>("dependency_directory"),
          json::field<&WrittenConnection::config_path>("config_path"),
      });
  return d;
}

Connection from_stored(StoredConnection s) {
  Connection c;
  c.managed = s.managed;
  c.recording_reference_root = std::move(s.recording_reference_root);
  c.cli_path = std::move(s.cli_path);
  c.working_directory = std::move(s.working_directory);
  c.dependency_directory = std::move(s.dependency_directory);
  c.config_path = std::move(s.config_path);
  return c;
}
}  // namespace

vd::Result<Connection, json::Error> read_connection(const json::Value& value) {
  VD_TRY_ASSIGN(s, json::from_value<StoredConnection>(value));
  return from_stored(std::move(s));
}

vd::Result<Connection, json::Error> read_connection_text(std::string_view text) {
  VD_TRY_ASSIGN(s, json::from_text<StoredConnection>(text));
  return from_stored(std::move(s));
}

std::string connection_pretty(const Connection& c) { return json::to_pretty(written(c)); }
std::string connection_compact(const Connection& c) { return json::to_compact(written(c)); }

Result<void> validate_connection(const Connection& c) {
  const fs::path cli(c.cli_path);
  if (!cli.is_absolute() || !is_file(cli)) return vd::fail(Error::invalid("CLI path must point to an executable file."));
  if (!c.config_path.empty()) {
    const fs::path config(c.config_path);
    if (!config.is_absolute() || !is_file(config)) {
      return vd::fail(Error::invalid("Dotenv path must be empty or an existing absolute file."));
    }
  }
  return {};
}

Result<Connection> resolve_connection(Connection c, const fs::path& execution_directory,
                                      const std::optional<std::string>& dotenv) {
  if (!c.working_directory.empty()) {
    const fs::path legacy(c.working_directory);
    if (!legacy.is_absolute()) return vd::fail(Error::invalid("Legacy working directory must be absolute."));
    if (c.config_path.empty()) c.config_path = (legacy / (dotenv ? fs::path(*dotenv) : fs::path(".env"))).string();
    if (!c.dependency_directory) c.dependency_directory = c.working_directory;
  }
  if (c.config_path.empty()) c.config_path = (execution_directory / ".env").string();
  if (!c.dependency_directory) {
    const fs::path parent = parent_or_empty(c.config_path);
    if (!parent.empty()) c.dependency_directory = parent.string();
  }
  if (c.dependency_directory && !fs::path(*c.dependency_directory).is_absolute()) {
    return vd::fail(Error::invalid("Dependency directory must be absolute."));
  }
  c.working_directory = execution_directory.string();
  return c;
}

Result<Connection> resolve_reconnection(Connection requested, const std::optional<Connection>& current,
                                        const fs::path& execution_directory) {
  requested.managed = false;
  requested.recording_reference_root.reset();
  requested.recording_execution_root.reset();
  requested.working_directory.clear();
  requested.dependency_directory.reset();
  auto resolved = resolve_connection(std::move(requested), execution_directory, std::nullopt);
  if (!resolved) return resolved;
  if (current && current->config_path == resolved->config_path) {
    resolved->dependency_directory = current->dependency_directory;
  }
  return resolved;
}

Result<std::optional<Connection>> existing_default_connection(const fs::path& resource_directory,
                                                              const fs::path& execution_directory,
                                                              const std::optional<std::string>& dotenv) {
  if (!dotenv) return std::optional<Connection>{};
  if (!is_file(*dotenv)) return vd::fail(Error::invalid("The specified settings file does not exist."));
  Connection c;
  c.cli_path = (resource_directory / kEngineProgram).string();
  c.config_path = *dotenv;
  VD_TRY(validate_connection(c));
  VD_TRY_ASSIGN(resolved, resolve_connection(std::move(c), execution_directory, std::nullopt));
  return std::optional<Connection>(std::move(resolved));
}

void restore_missing_cli(Connection& c, const fs::path& resource_directory) {
  if (!is_file(c.cli_path)) c.cli_path = (resource_directory / kEngineProgram).string();
}

Result<void> check_engine_program(const fs::path& program, const fs::path& resource_directory) {
  const Error refused = Error::invalid("CLI path must point to an executable file.");
  std::error_code ec;
  const fs::path bundled = fs::weakly_canonical(resource_directory / kEngineProgram, ec);
  const fs::path chosen = fs::weakly_canonical(program, ec);
  if (ec) return vd::fail(refused);
  if (!bundled.empty() && chosen == bundled && is_file(chosen)) return {};
  struct stat st {};
  if (::stat(chosen.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return vd::fail(refused);
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) {
    return vd::fail(Error::invalid("The CLI must be owned by you or by root."));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return vd::fail(Error::invalid("The CLI must not be writable by other users."));
  }
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return vd::fail(refused);
  // A folder others may write lets them replace the program.
  struct stat dir {};
  if (::stat(chosen.parent_path().c_str(), &dir) != 0) return vd::fail(refused);
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (dir.st_mode & S_ISVTX) == 0) {
    return vd::fail(Error::invalid("The CLI must not be writable by other users."));
  }
  return {};
}

Result<void> check_run_id(std::string_view run_id) {
  if (!vd::adapters::is_safe_run_id(run_id)) {
    return vd::fail(Error::invalid("invalid run id: " + std::string(run_id)));
  }
  return {};
}

}  // namespace desktop::backend
