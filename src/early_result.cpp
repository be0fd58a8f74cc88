#include "early_result.h"

#include <R_ext/Rallocators.h>

#include <cstdlib>
#include <cstring>

#include "result_memory.h"

namespace pathwick {
namespace {

// R's layout of a double vector in custom memory: the size it asks for, base
// + 8 * length, and where the data lie in it, offset.  Measured on a vector
// of kProbe, above R's pools of small vectors.
struct Layout {
    bool measured = false;
    bool known = false;
    std::size_t base = 0;
    std::size_t offset = 0;
};
Layout layout;
constexpr R_xlen_t kProbe = 4096;
// Smaller results are copied: a copy of 1 MB costs little, and R built for
// valgrind's instrumentation may mark the data of a vector it allocates as
// undefined, values the workers had already written.
constexpr R_xlen_t kAdoptFrom = R_xlen_t(1) << 17;

struct Probe {
    char* given = nullptr;
    std::size_t size = 0;
};

void* probe_offer(R_allocator_t* allocator, std::size_t size) {
    Probe& probe = *static_cast<Probe*>(allocator->data);
    probe.given = static_cast<char*>(std::malloc(size));
    probe.size = size;
    return probe.given;
}

void free_memory(R_allocator_t*, void* memory) { std::free(memory); }

// A result's memory, from take_result_memory() whichever way offer() gave it.
void give_back(R_allocator_t*, void* memory) { give_back_result_memory(memory); }

}  // namespace

void measure_custom_layout() {
    if (layout.measured) return;
    Probe probe;
    R_allocator_t allocator{probe_offer, free_memory, nullptr, &probe};
    SEXP x = Rf_allocVector3(REALSXP, kProbe, &allocator);
    const char* data = reinterpret_cast<const char*>(REAL(x));
    const std::size_t bytes = std::size_t(kProbe) * sizeof(double);
    layout.measured = true;
    if (probe.given && data >= probe.given && probe.size >= bytes &&
        std::size_t(data - probe.given) + bytes == probe.size) {
        layout.known = true;
        layout.offset = std::size_t(data - probe.given);
        layout.base = probe.size - bytes;
    }
}

EarlyResult::EarlyResult(R_xlen_t length, int rows, int n, int count)
    : length_(length), rows_(rows), n_(n), count_(count) {
    const std::size_t bytes = std::size_t(length) * sizeof(double);
    if (length < kAdoptFrom) {
        buffer_ = static_cast<double*>(std::malloc(bytes ? bytes : sizeof(double)));
        data_ = buffer_;
    } else if (layout.known && length <= R_SHORT_LEN_MAX) {
        blockSize_ = layout.base + bytes;
        block_ = static_cast<char*>(take_result_memory(blockSize_, layout.offset));
        if (block_) data_ = reinterpret_cast<double*>(block_ + layout.offset);
    }
    // Else (a long vector, or an R whose layout is not as measured) none:
    // R allocates first, as a copy would need the result's memory twice.
}

EarlyResult::~EarlyResult() {
    std::free(buffer_);
    if (block_ && !taken_) give_back_result_memory(block_);
}

void* EarlyResult::offer(R_allocator_t* allocator, std::size_t size) {
    EarlyResult& self = *static_cast<EarlyResult*>(allocator->data);
    if (self.block_ && !self.taken_ && size == self.blockSize_) {
        self.taken_ = true;
        return self.block_;
    }
    return take_result_memory(size, 0);
}

SEXP EarlyResult::allocate(void* data) {
    EarlyResult& self = *static_cast<EarlyResult*>(data);
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(dim)[0] = self.rows_;
    INTEGER(dim)[1] = self.n_;
    INTEGER(dim)[2] = self.count_;
    // block_ to R through its custom allocator; else R's vector of its own.
    R_allocator_t allocator{offer, give_back, nullptr, &self};
    SEXP out = self.block_ ? Rf_allocVector3(REALSXP, self.length_, &allocator) : Rf_allocVector(REALSXP, self.length_);
    SET_VECTOR_ELT(self.slot, 0, out);
    Rf_setAttrib(out, R_DimSymbol, dim);
    if (!self.data_) self.data_ = REAL(out);
    self.allocated_ = true;
    UNPROTECT(1);
    return out;
}

void EarlyResult::conclude(SEXP result) const {
    double* values = REAL(result);
    // Where R took block_ the values are in place; memmove all the same,
    // should its data lie elsewhere in block_.
    if (values != data_) std::memmove(values, data_, std::size_t(length_) * sizeof(double));
}

}  // namespace pathwick
