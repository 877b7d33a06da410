#pragma once
// The recording index schema: four embedded forward migrations, their runner, the adoption of
// a pre-history database (user_version 3), and the check that a reader sees exactly the
// current history.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/storage/sqlite.hpp"
#include "application/ports/recording_store.hpp"
#include "common/result.hpp"

namespace vd::adapters::recording_migrations {

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};

// The migrations in version order. Their texts never change once released: the SHA-384 of
// each text is stored in every index.
const std::array<Migration, 4>& embedded();
// SHA-384 (48 raw bytes) of a migration's text.
std::string checksum(const Migration& migration);

inline constexpr std::string_view kHistoryTable = "schema_migrations";

Result<void, ports::RecordingStoreError> migrate(sqlite::Connection& connection);
Result<void, ports::RecordingStoreError> validate_read_only(sqlite::Connection& connection);
// (name, normalized SQL) of every table and index except SQLite's own and the history table,
// ordered by name.
Result<std::vector<std::pair<std::string, std::string>>, ports::RecordingStoreError> schema(
    sqlite::Connection& connection);
// Drops comments, white space and double quotes outside string literals, then every
// "IFNOTEXISTS".
std::string normalize(std::string_view sql);

}  // namespace vd::adapters::recording_migrations
