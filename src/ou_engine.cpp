#include "ou_engine.h"

#include <R_ext/Random.h>

#include <vector>

namespace pathwick {
namespace {

// Every product is rounded to double before the addition that uses it: a
// fused multiply-add would change the last bits and so the path.  Compilers
// contract a * b + c into an FMA wherever the target has one (gcc on arm64 or
// with -mfma, clang by default), across statements too, so no way of writing
// the sum prevents it.  An empty asm that claims to modify the value makes the
// compiler materialise it in a register, and nothing is fused across it; it
// emits no instruction.  Elsewhere a volatile round trip does the same.
inline double rounded(double x) {
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__("" : "+x"(x));
#elif defined(__GNUC__) && defined(__aarch64__)
    __asm__("" : "+w"(x));
#else
    volatile double v = x;
    x = v;
#endif
    return x;
}

}  // namespace

void simulate_path(const OUModel& m, int nTimes, double* out, void (*poll)()) {
    const int n = m.n;
    if (n <= 0 || nTimes <= 0) return;
    auto at = [out, nTimes](int i, int j) -> double& { return out[i + std::ptrdiff_t(j) * nTimes]; };

    std::vector<double> prev(m.x0, m.x0 + n);  // row i - 1
    std::vector<double> dev(n);                // row i - 1 minus mu, rounded
    std::vector<double> z(n);                  // the current pair's draws
    for (int k = 0; k < n; ++k) at(0, k) = prev[k];

    long drawsSincePoll = 0;
    for (int i = 1; i < nTimes; ++i) {
        // Every component of row i is computed from row i - 1 alone.
        for (int k = 0; k < n; ++k) dev[k] = prev[k] - m.mu[k];
        for (int j = 0; j < n; ++j) {
            // All n draws of the pair come before its arithmetic.  "+ 0.0"
            // turns a -0 draw into +0, as rnorm() does.
            for (int k = 0; k < n; ++k) z[k] = norm_rand() + 0.0;
            // Both sums run over k in increasing order from 0.0.
            double noise = 0.0, drift = 0.0;
            for (int k = 0; k < n; ++k) {
                noise = rounded(m.B(j, k) * z[k]) + noise;
                drift = rounded(dev[k] * m.A(j, k)) + drift;
            }
            // The scaled drift joins the previous value first, the noise last.
            at(i, j) = (rounded(m.h2 * drift) + prev[j]) + rounded(m.h * noise);

            drawsSincePoll += n;
            if (drawsSincePoll >= kDrawsPerPoll) {
                drawsSincePoll = 0;
                poll();
            }
        }
        for (int k = 0; k < n; ++k) prev[k] = at(i, k);
    }
}

}  // namespace pathwick
