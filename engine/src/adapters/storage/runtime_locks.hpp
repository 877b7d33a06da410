#pragma once
// The runtime locks live in platform/locks, below configuration and the adapters; these names
// keep the storage adapters' spelling of them.

#include "platform/locks/runtime_locks.hpp"

namespace vd::adapters {

using platform::RuntimeLockKind;
namespace runtime_locks = platform::runtime_locks;
using platform::acquire_shared_run_lock;
using platform::open_run_lock;

}  // namespace vd::adapters
