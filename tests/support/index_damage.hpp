#pragma once
// Two ways a recording index file gets damaged, made with SQLite's help so that the damage is
// exactly one page (or one pointer) and nothing else changes: the root page of the chunk range
// index overwritten in a closed file (start-up reads never touch it, each chunk insert does),
// and, behind the back of connections that stay open, that index pointed at the chunk table's
// page.

#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/storage/sqlite.hpp"

namespace vd::test {

// Overwrites the root page of `recording_chunks_range` in the closed index file `index` with
// bytes that are no b-tree page. False when the file could not be read or written.
inline bool damage_chunk_index_page(const std::filesystem::path& index) {
  std::int64_t page_size = 0;
  std::int64_t root_page = 0;
  {
    auto c = adapters::sqlite::Connection::connect(index, false);
    if (!c) return false;
    // Everything in the main file, so the damage is not undone by a log replay.
    if (!c->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)")) return false;
    auto size = c->fetch_one("PRAGMA page_size");
    auto root = c->fetch_one("SELECT rootpage FROM sqlite_schema WHERE name = 'recording_chunks_range'");
    if (!size || !root) return false;
    page_size = size->get_i64(0).value_or(0);
    root_page = root->get_i64(0).value_or(0);
  }
  if (page_size <= 0 || root_page <= 1) return false;
  std::fstream file(index, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((root_page - 1) * page_size);
  const std::string garbage(static_cast<std::size_t>(page_size), '\x7f');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return static_cast<bool>(file);
}

// Points the chunk range index at the chunk table's root page and tells every open connection
// that the schema changed: the next chunk insert of any of them meets a corrupt b-tree.
inline bool misdirect_chunk_index(const std::filesystem::path& index) {
  auto c = adapters::sqlite::Connection::connect(index, false);
  if (!c) return false;
  auto version = c->fetch_one("PRAGMA schema_version");
  if (!version) return false;
  const std::int64_t next = version->get_i64(0).value_or(0) + 1;
  return c->execute_batch("PRAGMA writable_schema = ON; "
                          "UPDATE sqlite_schema SET rootpage = (SELECT rootpage FROM sqlite_schema WHERE name = "
                          "'recording_chunks') WHERE name = 'recording_chunks_range'; "
                          "PRAGMA schema_version = " + std::to_string(next) + "; PRAGMA writable_schema = OFF;")
      .ok();
}

}  // namespace vd::test
