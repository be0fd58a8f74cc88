// The memory of a result, as the system backs it.
#ifndef PATHWICK_PAGES_H
#define PATHWICK_PAGES_H

#include <cstddef>

namespace pathwick {

// Asks the system to back x[0 .. count - 1] with huge pages where it can
// (Linux's transparent huge pages, madvise(MADV_HUGEPAGE), on the whole 2 MB
// pages that lie inside; a hint, which changes no value).  The paths write
// their rows into fresh memory, and in 4 kB pages the system's fault for
// each page took about a quarter of the time of 32 paths of 10^6 rows at
// n = 1 on one thread, and a third on eight threads, which fault at once.
// Does nothing elsewhere, or below 2 MB.
void prefer_huge_pages(double* x, std::ptrdiff_t count);

// Faults in the pages of x[0 .. count - 1] as a write would, without
// writing (Linux's madvise(MADV_POPULATE_WRITE)), from the end back to the
// start, 2 MB at a time, until it is all there or `seconds` have passed:
// values another thread has written stay, and a page it has already
// faulted costs next to nothing.  For R's main thread while the workers
// write a result into fresh memory: the system's zeroing of the pages the
// workers reach last runs beside them.  Does nothing elsewhere.
void fault_in_backwards(double* x, std::ptrdiff_t count, double seconds);

}  // namespace pathwick

#endif
