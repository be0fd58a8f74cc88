#include "pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pathwick {

void prefer_huge_pages(double* x, std::ptrdiff_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t(1) << 21;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(x);
    const std::uintptr_t end = begin + std::uintptr_t(count) * sizeof(double);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = end & ~(kHuge - 1);
    // Only a hint: where the system declines, the pages stay as they were.
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)x;
    (void)count;
#endif
}

}  // namespace pathwick
