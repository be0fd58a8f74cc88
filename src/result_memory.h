// Memory for the results that R adopts from the worker threads
// (early_result.h), kept for the next result once R has freed it.
//
// A result of every row is large (256 MB for 32 paths of 10^6 rows at
// n = 1), and fresh memory costs the system a fault for each page it backs.
// Where that memory was long free, a virtual machine's host may have taken
// it back (Linux reports free 2 MB blocks to the host, which drops them), and
// backing it again in huge pages cost 0.4 to 0.8 s of system time a 256 MB
// result on eight threads, ten times the paths themselves.  So the memory R
// frees stays with the package, up to kKeptBlocks blocks and kKeptBytes in
// all, marked free for the system (MADV_FREE: the kernel may take its pages
// when it runs short, and a write keeps a page it has not taken), and the
// next result that fits is written there without a fault.  A fresh block is
// asked for in huge pages (pages.h), which, kept, are rewritten at the speed
// of memory in use: lazily freed 4 kB pages cost one thread about 23 ms more
// a 256 MB result, a tenth of its paths at n = 1.
//
// Main thread only (R's allocator and its garbage collection call these).
#ifndef PATHWICK_RESULT_MEMORY_H
#define PATHWICK_RESULT_MEMORY_H

#include <cstddef>

namespace pathwick {

constexpr int kKeptBlocks = 4;
constexpr std::size_t kKeptBytes = std::size_t(1) << 31;

// size bytes whose byte `dataOffset` lies on a 2 MB boundary (where R will
// lay out a vector's data), kept memory that fits or fresh; null if the
// system refuses.
void* take_result_memory(std::size_t size, std::size_t dataOffset);

// Memory from take_result_memory(), no longer used: kept for the next
// result, or given back to the system.
void give_back_result_memory(void* memory);

// The package's unloading: every kept block given back to the system, and
// so is memory given back from then on.  Where R still holds results, the
// library stays loaded, for R to call their free function when it
// collects them.
void release_kept_memory();

// For the tests: the blocks kept and their bytes.
struct KeptMemory {
    int blocks;
    double bytes;
};
KeptMemory kept_memory();

}  // namespace pathwick

#endif
