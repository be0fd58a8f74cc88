// The package's two inlining hints, for the engine and the lanes alike.
//
// PATHWICK_INLINE: code that must be part of its caller.  A lane's step in a
// draw would cost less than the call, and a call would spill the registers
// that hold the streams; a row of the engine, left to the compiler, becomes
// a call for a band of components in the many instances of the stepping,
// and the rows, whose address that takes, can no longer stay in registers
// (measure one path against its floor, bench/bench.R, before removing it).
// PATHWICK_NOINLINE: what runs once a batch of draws, a stretch of rows or a
// poll, which would swell every loop that holds it.
#ifndef PATHWICK_INLINING_H
#define PATHWICK_INLINING_H

#if defined(__GNUC__)
#define PATHWICK_INLINE inline __attribute__((always_inline))
#define PATHWICK_NOINLINE __attribute__((noinline))
#else
#define PATHWICK_INLINE inline
#define PATHWICK_NOINLINE
#endif

#endif
