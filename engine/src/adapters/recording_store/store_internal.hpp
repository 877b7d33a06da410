#pragma once
// Helpers shared by the recording store's source files.

#include <utility>

#include "adapters/recording_store/values.hpp"

namespace vd::adapters::recording_values {

// A client result with its error turned into the query kind.
template <class T>
Result<T, RecordingStoreError> q(Result<T, sqlite::SqliteError> r) {
  if (!r.ok()) return fail(query_error(r.error()));
  return std::move(r).value();
}
inline Result<void, RecordingStoreError> q(Result<void, sqlite::SqliteError> r) {
  if (!r.ok()) return fail(query_error(r.error()));
  return {};
}

}  // namespace vd::adapters::recording_values

