#pragma once
// The capture store error maker the run store's files share.

#include <string>
#include <utility>

#include "application/ports/capture_store.hpp"

namespace vd::adapters {

inline ports::CaptureStoreError store_error(ports::CaptureStoreError::Kind kind, std::string text) {
  return ports::CaptureStoreError{kind, std::move(text)};
}

}  // namespace vd::adapters
