/*
 * Advises the kernel to back the whole pages inside a large buffer with huge pages, ignoring the
 * result because it is only a hint.
 */
#include "apps/ripper/core/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace sonvella::ripper {

void prefer_huge_pages(void* data, std::size_t bytes) noexcept {
  constexpr std::size_t kWorthIt = std::size_t{4} << 20;
  if (data == nullptr || bytes < kWorthIt) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds inward: madvise needs an aligned start, and the edge pages may hold other data.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace sonvella::ripper
