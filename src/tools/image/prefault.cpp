#include "tools/image/prefault.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace corvane::tools::image {

void prefault_for_writing(void* data, std::size_t size) {
  // Below this a few faults cost less than the system calls.
  constexpr std::size_t kWorthIt = std::size_t{1} << 20;
  if (size < kWorthIt) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + size) / page * page;
  if (end <= first) return;
  void* pages = reinterpret_cast<void*>(first);
  const std::size_t length = end - first;
  // Only advice: an older kernel or a system without huge pages says no,
  // and the pages then fault in one by one as before.
#ifdef MADV_HUGEPAGE
  madvise(pages, length, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  madvise(pages, length, MADV_POPULATE_WRITE);
#endif
}

}  // namespace corvane::tools::image
