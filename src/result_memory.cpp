#include "result_memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "pages.h"

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif
#if defined(MAP_ANONYMOUS) && defined(MADV_FREE)
#define PATHWICK_KEEPS_MEMORY 1
#endif
#endif

namespace pathwick {

namespace {

// Memory given out and not yet given back: results R holds, whose free
// function lives in this library.
long outstanding = 0;

// The package's unloading while R still holds results: R calls their free
// function when it collects them, so this library must stay mapped.  A
// second reference that is never closed, marked never to be unloaded, keeps
// it so once R's own reference is closed.
void stay_loaded() {
#if defined(_WIN32)
    HMODULE self;
    (void)GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             reinterpret_cast<LPCSTR>(&give_back_result_memory), &self);
#elif defined(RTLD_NODELETE) && defined(RTLD_NOLOAD)
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&give_back_result_memory), &self) && self.dli_fname)
        (void)dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace

#if defined(PATHWICK_KEEPS_MEMORY)

namespace {

constexpr std::uintptr_t kAlign = std::uintptr_t(1) << 21;

// A mapping of the system's, and where in it the memory given out starts.
struct Block {
    char* base;
    std::size_t length;
};
// Stored just before the memory given out, in the mapping's first pages,
// which are never marked free.
struct Header {
    Block block;
    char* data;  // the 2 MB boundary where R's data start
};
constexpr std::size_t kHeader = (sizeof(Header) + 63) / 64 * 64;

// Oldest first, in place: R's garbage collection gives memory back, where
// nothing may throw.
Block kept[kKeptBlocks + 1];
int keptCount = 0;
std::size_t keptBytes = 0;
bool unloaded = false;  // then memory given back is unmapped, none kept

void drop_kept(int i) {
    keptBytes -= kept[i].length;
    for (int j = i + 1; j < keptCount; ++j) kept[j - 1] = kept[j];
    --keptCount;
}

std::uintptr_t align_up(std::uintptr_t x, std::uintptr_t to) { return (x + to - 1) / to * to; }

// Where memory of size bytes, its byte dataOffset on a 2 MB boundary, starts
// in block; null if it does not fit.
char* place(const Block& block, std::size_t size, std::size_t dataOffset) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block.base);
    const std::uintptr_t start = align_up(base + kHeader + dataOffset, kAlign) - dataOffset;
    if (start + size > base + block.length) return nullptr;
    return reinterpret_cast<char*>(start);
}

std::size_t fresh_length(std::size_t size, std::size_t dataOffset) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return align_up(kHeader + dataOffset + kAlign + size, page);
}

void unmap(const Block& block) { (void)munmap(block.base, block.length); }

}  // namespace

void* take_result_memory(std::size_t size, std::size_t dataOffset) {
    const std::size_t fresh = fresh_length(size, dataOffset);
    // The smallest kept block it fits, if at most twice what it needs.
    int best = -1;
    for (int i = 0; i < keptCount; ++i)
        if (kept[i].length <= 2 * fresh && place(kept[i], size, dataOffset) &&
            (best < 0 || kept[i].length < kept[best].length))
            best = i;
    Block block;
    if (best >= 0) {
        block = kept[best];
        drop_kept(best);
    } else {
        void* base = mmap(nullptr, fresh, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        block = Block{static_cast<char*>(base), fresh};
    }
    char* memory = place(block, size, dataOffset);
    // A fresh block in huge pages where the system gives them (see the
    // header): R's data from the 2 MB boundary on.
    if (best < 0) {
        const std::ptrdiff_t values = std::ptrdiff_t((size - dataOffset) / sizeof(double));
        prefer_huge_pages(reinterpret_cast<double*>(memory + dataOffset), values);
    }
    Header* header = reinterpret_cast<Header*>(memory - kHeader);
    header->block = block;
    header->data = memory + dataOffset;
    ++outstanding;
    return memory;
}

void give_back_result_memory(void* memory) {
    if (!memory) return;
    --outstanding;
    const Header header = *reinterpret_cast<const Header*>(static_cast<char*>(memory) - kHeader);
    const Block block = header.block;
    const std::size_t used = std::size_t(header.data - block.base);
    if (unloaded || block.length > kKeptBytes || madvise(header.data, block.length - used, MADV_FREE) != 0) {
        unmap(block);
        return;
    }
    kept[keptCount++] = block;
    keptBytes += block.length;
    while (keptCount > kKeptBlocks || keptBytes > kKeptBytes) {
        unmap(kept[0]);
        drop_kept(0);
    }
}

void release_kept_memory() {
    while (keptCount > 0) {
        unmap(kept[0]);
        drop_kept(0);
    }
    unloaded = true;
    if (outstanding > 0) stay_loaded();
}

KeptMemory kept_memory() { return KeptMemory{keptCount, double(keptBytes)}; }

#else  // no anonymous mappings or no lazy freeing: malloc's memory, none kept

void* take_result_memory(std::size_t size, std::size_t) {
    void* memory = std::malloc(size);
    if (memory) ++outstanding;
    return memory;
}
void give_back_result_memory(void* memory) {
    if (!memory) return;
    --outstanding;
    std::free(memory);
}
void release_kept_memory() {
    if (outstanding > 0) stay_loaded();
}
KeptMemory kept_memory() { return KeptMemory{0, 0}; }

#endif

}  // namespace pathwick
