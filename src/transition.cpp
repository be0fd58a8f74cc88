#include "transition.h"

#include <cmath>
#include <limits>

#include "matrix.h"
#include "rounding.h"

namespace pathwick {
namespace {

// The larger of the 1-norm and the infinity-norm of a.
double larger_norm(int n, const double* a) {
    double one = 0, inf = 0;
    for (int c = 0; c < n; ++c) {
        double s = 0;
        for (int r = 0; r < n; ++r) s += std::fabs(a[at(n, r, c)]);
        one = s > one ? s : one;
    }
    for (int r = 0; r < n; ++r) {
        double s = 0;
        for (int c = 0; c < n; ++c) s += std::fabs(a[at(n, r, c)]);
        inf = s > inf ? s : inf;
    }
    return one > inf ? one : inf;
}

// Terms of the series below: with ||A t|| <= 1/2 in both norms the k-th
// term of either is at most 2^-k / k! (D) or 1 / (k + 1)! (C) of the first,
// and 1 / 20! is below 2^-61.
constexpr int kSeriesTerms = 20;

}  // namespace

// Halve the step until ||A t|| <= 1/2 in the 1- and infinity-norms, take
// the transition over t from its power series, and double back k times,
//   D(2t) = 2 D(t) + D(t)^2,   C(2t) = C(t) + M(t) C(t) M(t)^T.
// Over t, D = sum_{j >= 1} (A t)^j / j!, formed directly rather than as
// expm(A t) - I so that a short step keeps its digits, and C = sum_{j >= 0}
// Y_j with Y_0 = Q t and Y_j = (A t Y_{j-1} + Y_{j-1} (A t)^T) / (j + 1),
// the Taylor series of the integral, whose derivative of order j at 0 is
// the j-fold map Y -> A Y + Y A^T applied to Q.  A stable A over a long
// step never forms expm(-A dt), which would overflow, and a stiff A keeps
// its slow modes: each doubling is exact arithmetic on the shorter step's
// transition.
void exact_transition(int n, const double* A, const double* Q, double dt, double* D, double* C, double* work,
                      WorkTick tick) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const double product = double(nn) * n;
    double* X = work;
    double* term = work + nn;
    double* next = work + 2 * nn;
    double* tmp = work + 3 * nn;
    const double normA = larger_norm(n, A);
    double t = dt;
    int halvings = 0;
    while (normA * t > 0.5) {
        t *= 0.5;
        ++halvings;
    }
    for (std::ptrdiff_t e = 0; e < nn; ++e) {
        X[e] = A[e] * t;
        D[e] = X[e];
        term[e] = X[e];
    }
    for (int j = 2; j <= kSeriesTerms; ++j) {
        multiply(n, term, X, next);
        tick(product);
        for (std::ptrdiff_t e = 0; e < nn; ++e) {
            term[e] = next[e] / j;
            D[e] += term[e];
        }
    }
    for (std::ptrdiff_t e = 0; e < nn; ++e) {
        term[e] = Q[e] * t;
        C[e] = term[e];
    }
    for (int j = 1; j < kSeriesTerms; ++j) {
        multiply(n, X, term, next);
        tick(product);
        // next + next^T is X Y + Y X^T, as Y is symmetric.
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) tmp[at(n, r, c)] = (next[at(n, r, c)] + next[at(n, c, r)]) / (j + 1);
        for (std::ptrdiff_t e = 0; e < nn; ++e) {
            term[e] = tmp[e];
            C[e] += term[e];
        }
    }
    symmetrize(n, C);
    // Doubling: M = I + D in X; M C M^T through next and tmp.
    for (int i = 0; i < halvings; ++i) {
        for (std::ptrdiff_t e = 0; e < nn; ++e) X[e] = D[e];
        for (int d = 0; d < n; ++d) X[at(n, d, d)] += 1;
        multiply(n, X, C, next);
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) tmp[at(n, r, c)] = X[at(n, c, r)];
        multiply(n, next, tmp, term);
        for (std::ptrdiff_t e = 0; e < nn; ++e) C[e] += term[e];
        symmetrize(n, C);
        multiply(n, D, D, next);
        for (std::ptrdiff_t e = 0; e < nn; ++e) D[e] = rounded(2 * D[e]) + next[e];
        tick(3 * product);
    }
}

// S is scaled to unit diagonal first, so that the rank is judged on
// correlations and a component with little noise beside the others keeps
// it.  Then a pivoted Cholesky factor, left-looking: at each step the
// pivot is the component whose diagonal in the Schur complement is the
// largest, the lowest-numbered one of equal diagonals, and the factor stops
// at the numerical rank, once no diagonal left is above n eps times the
// largest of the scaled diagonal, the rest being rounding; its columns
// beyond the rank are zero.  Column p of L is the p-th pivot's, the rows
// stay in the components' order, and the scaling is undone row by row.
// Each entry is summed in the order of the columns, so that the pivots,
// and with them L, are the same bits wherever this runs.
void psd_factor(int n, const double* S, double* L, double* work) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    double* R = work;           // S scaled to unit diagonal
    double* root = work + nn;   // the square roots of S's diagonal, 0 where it is not positive
    double* d = root + n;       // the Schur complement's diagonal
    double* taken = d + n;      // 1 for a component already a pivot
    for (std::ptrdiff_t e = 0; e < nn; ++e) L[e] = 0;
    for (int i = 0; i < n; ++i) {
        const double s = S[at(n, i, i)];
        root[i] = s > 0 ? std::sqrt(s) : 0;
        taken[i] = 0;
    }
    double largest = 0;
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
            R[at(n, r, c)] = root[r] > 0 && root[c] > 0 ? S[at(n, r, c)] / root[r] / root[c] : 0;
    for (int i = 0; i < n; ++i) {
        d[i] = R[at(n, i, i)];
        largest = d[i] > largest ? d[i] : largest;
    }
    const double floor = n * std::numeric_limits<double>::epsilon() * largest;
    int rank = 0;
    for (; rank < n; ++rank) {
        int j = -1;
        double best = floor;
        for (int i = 0; i < n; ++i)
            if (taken[i] == 0 && d[i] > best) {
                best = d[i];
                j = i;
            }
        if (j < 0) break;
        taken[j] = 1;
        const double pivot = std::sqrt(best);
        L[at(n, j, rank)] = pivot;
        for (int i = 0; i < n; ++i) {
            if (taken[i] != 0) continue;
            double v = R[at(n, i, j)];
            for (int q = 0; q < rank; ++q) v -= rounded(L[at(n, i, q)] * L[at(n, j, q)]);
            v /= pivot;
            L[at(n, i, rank)] = v;
            d[i] -= rounded(v * v);
        }
    }
    for (int c = 0; c < rank; ++c)
        for (int r = 0; r < n; ++r) L[at(n, r, c)] *= root[r];
}

}  // namespace pathwick
