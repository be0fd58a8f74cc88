// A result of the worker threads that R adopts while they write it.
//
// A large result costs R a full garbage collection when it is allocated:
// the vector heap grows only after one, and allocVector() runs it before it
// returns (about 70 ms in a session with a few packages loaded, as long as
// 32 paths of 10^6 rows at n = 1 take on eight threads).  So the workers
// start on memory of this unit's own, and R's main thread allocates the
// result meanwhile, through R's custom allocator (Rf_allocVector3), which
// hands R that same memory: the collection runs beside the paths, and the
// result is an ordinary R vector, counted in R's heap and freed by R.  A
// result below 2^17 values (1 MB) is written into a buffer and copied into
// R's vector once the workers have stopped; a long vector, or one for an R
// that lays out the header otherwise, is R's own from the start, allocated
// before the workers start, as it was: the same values every way.  The
// memory R frees is kept for the next result (result_memory.h).
#ifndef PATHWICK_EARLY_RESULT_H
#define PATHWICK_EARLY_RESULT_H

#include <Rinternals.h>

#include <cstddef>

namespace pathwick {

// Where a double vector's data lie in the memory R asks a custom allocator
// for, measured once on a small vector R allocates through one.  R code:
// call it from frames that hold no C++ object with a destructor.
void measure_custom_layout();

class EarlyResult {
public:
    // Memory for `length` doubles, rows x n x count, from
    // take_result_memory() (result_memory.h: an earlier result's where one
    // fits); none if the system has none to give (data() is
    // then null until allocate(), which gives R's vector, or R's refusal of
    // so much memory).
    EarlyResult(R_xlen_t length, int rows, int n, int count);
    ~EarlyResult();
    EarlyResult(const EarlyResult&) = delete;
    EarlyResult& operator=(const EarlyResult&) = delete;

    double* data() const { return data_; }
    bool allocated() const { return allocated_; }

    // R code, on R's main thread while the workers write data(): the R
    // vector with its dim, stored at once into slot[0] (a list the caller
    // protects), where it stays held whatever R does next.
    static SEXP allocate(void* self);

    // Once the workers have stopped and allocate() has returned: the values
    // in the R vector, copied there if R did not take data() as its own.
    void conclude(SEXP result) const;

    SEXP slot = R_NilValue;

private:
    // R's custom allocator: block_ when R asks for the size measured, else
    // fresh memory of take_result_memory(); R frees either by
    // give_back_result_memory().
    static void* offer(R_allocator_t* allocator, std::size_t size);

    R_xlen_t length_;
    int rows_, n_, count_;
    char* block_ = nullptr;     // what offer() gives R, until R takes it
    double* buffer_ = nullptr;  // or a buffer of this result's own
    double* data_ = nullptr;    // in block_ where R's data will lie, in buffer_, or R's data
    std::size_t blockSize_ = 0; // the size R asks for when its layout is as measured
    bool taken_ = false;        // R has block_
    bool allocated_ = false;    // allocate() has returned
};

}  // namespace pathwick

#endif
