// rounded(): a barrier that keeps a product out of a fused multiply-add.
#ifndef PATHWICK_ROUNDING_H
#define PATHWICK_ROUNDING_H

namespace pathwick {

// Every product is rounded to double before the addition that uses it: a
// fused multiply-add would change the last bits and so the path.  Compilers
// contract a * b + c into an FMA wherever the target has one (gcc on arm64 or
// with -mfma, clang by default), across statements too, so no way of writing
// the sum prevents it.  An empty asm that claims to modify the value makes the
// compiler materialise it in a register, and nothing is fused across it; it
// emits no instruction.  Elsewhere a volatile round trip does the same.  T is
// a double or a vector of them.
template <class T>
inline T rounded(T x) {
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__("" : "+x"(x));
#elif defined(__GNUC__) && defined(__aarch64__)
    __asm__("" : "+w"(x));
#else
    volatile T v = x;
    x = v;
#endif
    return x;
}

}  // namespace pathwick

#endif
