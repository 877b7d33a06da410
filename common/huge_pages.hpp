#pragma once
// Huge-page advice for large buffers that are filled once.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vd {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages,
// where the system offers them: a buffer of many megabytes is then filled with a few hundred
// page faults instead of tens of thousands. Call it before the buffer is first written; the
// advice changes nothing else, and a refusal is harmless.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace vd
