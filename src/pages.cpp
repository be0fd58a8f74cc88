/*
 * Rounds a result's address range inward to page boundaries and hands it to madvise(), before the
 * writing or alongside it, with no state kept between calls.
 */
#include "pages.h"

#include <chrono>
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
    // 3 MB to 9 MB gives 4 to 8; 1 MB to 1.5 MB gives first 2 and last 0, so the order is tested
    // before the unsigned subtraction.
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = end & ~(kHuge - 1);
    // Only a hint: where the system declines, the pages stay as they were.
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)x;
    (void)count;
#endif
}

void fault_in_backwards(double* x, std::ptrdiff_t count, double seconds) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kPage = 4096, kStep = std::uintptr_t(1) << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(x) + kPage - 1) & ~(kPage - 1);
    std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(x) + std::uintptr_t(count) * sizeof(double)) & ~(kPage - 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (end > begin && std::chrono::steady_clock::now() < until) {
        // Aligned cuts can make the first step longer than 2 MB: 1 MB to 9 MB is cut at 6, 4, 2,
        // then 1.
        const std::uintptr_t from = end - begin > kStep ? ((end - kStep) & ~(kStep - 1)) : begin;
        // Rounding down can pass begin: 1 MB to 3.5 MB gives 0.
        const std::uintptr_t first = from > begin ? from : begin;
        // Failure costs only time, as untouched pages still fault when written.
        if (madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) != 0) return;
        end = first;
    }
#else
    (void)x;
    (void)count;
    (void)seconds;
#endif
}

}  // namespace pathwick
