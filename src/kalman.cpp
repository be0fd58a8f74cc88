#include "kalman.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "matrix.h"
#include "rounding.h"

namespace pathwick {
namespace {

void copy(std::ptrdiff_t count, const double* from, double* to) {
    for (std::ptrdiff_t e = 0; e < count; ++e) to[e] = from[e];
}

// Solves L z = b in place (L lower triangular p x p, inv its reciprocal
// diagonal); P > 0 is p fixed (matrix.h).
template <int P = 0>
void forward(int dim, const double* L, const double* inv, double* b) {
    const int p = P ? P : dim;
    for (int j = 0; j < p; ++j) {
        double s = b[j];
        for (int l = 0; l < j; ++l) s -= rounded(L[at(p, j, l)] * b[l]);
        b[j] = s * inv[j];
    }
}

// Solves L^T z = b in place.
template <int P = 0>
void backward(int dim, const double* L, const double* inv, double* b) {
    const int p = P ? P : dim;
    for (int j = p - 1; j >= 0; --j) {
        double s = b[j];
        for (int l = j + 1; l < p; ++l) s -= rounded(L[at(p, l, j)] * b[l]);
        b[j] = s * inv[j];
    }
}

const double kLog2Pi = 1.837877066409345483560659472811235279722794947275566825634;

// The scratch of one subject's filter.  For a dimension N fixed (N > 0) it
// is the frame's own arrays, which the compiler may keep in registers; for
// N = 0 (any n) it is carved from kalman_work(n) doubles.
template <int N>
struct FilterScratch {
    double m[N], P[N * N], M[N * N], T1[N * N], T2[N * N], S[N * N], L[N * N], Kt[N * N], Phi[N * N], v[N], z[N],
        inv[N];
    FilterScratch(int, double*) {}
};

template <>
struct FilterScratch<0> {
    double *m, *P, *M, *T1, *T2, *S, *L, *Kt, *Phi, *v, *z, *inv;
    FilterScratch(int n, double* work) {
        const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
        double* w = work;
        for (double** slot : {&P, &M, &T1, &T2, &S, &L, &Kt, &Phi}) {
            *slot = w;
            w += nn;
        }
        for (double** slot : {&m, &v, &z, &inv}) {
            *slot = w;
            w += n;
        }
    }
};

// Whether none of `count` doubles is an infinity or a NaN, by their bits.
bool all_finite(std::ptrdiff_t count, const double* v) {
    std::uint64_t found = 0;
    for (std::ptrdiff_t e = 0; e < count; ++e) {
        std::uint64_t u;
        std::memcpy(&u, v + e, sizeof u);
        found |= std::uint64_t((u & 0x7ff0000000000000u) == 0x7ff0000000000000u);
    }
    return found == 0;
}

// m := m + D (m - mu), P := M P M^T + C with M = I + D, over interval k:
// model.D's and model.C's, or made into `made` (2 n^2, then the plan).
// False if a transition made is beyond the range of doubles.
template <int N>
bool predict(const KalmanModel& model, int k, FilterScratch<N>& s, double* made) {
    const int n = N ? N : model.n;
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    if (model.intervals) {
        prepared_transition(n, model.A, model.Q, model.intervals[k], made, made + nn, made + 2 * nn);
        if (!all_finite(2 * nn, made)) return false;
    }
    const double* D = model.intervals ? made : model.D + k * nn;
    const double* C = model.intervals ? made + nn : model.C + k * nn;
    for (int r = 0; r < n; ++r) s.v[r] = s.m[r] - model.mu[r];
    for (int r = 0; r < n; ++r) {
        double x = s.m[r];
        for (int l = 0; l < n; ++l) x += rounded(D[at(n, r, l)] * s.v[l]);
        s.m[r] = x;
    }
    copy(nn, D, s.M);
    for (int d = 0; d < n; ++d) s.M[at(n, d, d)] += 1;
    multiply<N>(n, s.M, s.P, s.T1);
    multiply_transposed<N>(n, s.T1, s.M, s.P);
    for (std::ptrdiff_t e = 0; e < nn; ++e) s.P[e] += C[e];
    symmetrize<N>(n, s.P);
    return true;
}

// The update by the observed components of row i, `count` of them at
// index[]; Q > 0 is count fixed with index[a] == a (every component
// observed, Q == N).  False if the innovation's covariance is not positive
// definite.  Adds the row's log-density to *loglik.
template <int N, int Q>
bool update_by(const KalmanModel& model, const Observations& obs, std::ptrdiff_t i, FilterScratch<N>& s,
               const int* index, int count, double* loglik) {
    const int n = N ? N : model.n;
    const int p = Q ? Q : count;
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const auto observed = [&](int a) { return Q ? a : index[a]; };
    // The innovation v and its covariance S = P_oo + R_oo, p x p.
    for (int a = 0; a < p; ++a) s.v[a] = obs.x[i + observed(a) * obs.rows] - s.m[observed(a)];
    for (int b = 0; b < p; ++b)
        for (int a = 0; a < p; ++a)
            s.S[at(p, a, b)] = s.P[at(n, observed(a), observed(b))] + model.R[at(n, observed(a), observed(b))];
    double logdet = 0;
    if (!cholesky_factor<Q>(p, s.S, s.L, s.inv, &logdet)) return false;
    for (int a = 0; a < p; ++a) s.z[a] = s.v[a];
    forward<Q>(p, s.L, s.inv, s.z);
    double quadratic = 0;
    for (int a = 0; a < p; ++a) quadratic += rounded(s.z[a] * s.z[a]);
    *loglik -= rounded(0.5 * (quadratic + logdet + rounded(p * kLog2Pi)));
    // The gain's transpose, K^T = S^-1 P_o. (p x n), column by column.
    for (int c = 0; c < n; ++c) {
        double* k = s.Kt + std::ptrdiff_t(c) * p;
        for (int a = 0; a < p; ++a) k[a] = s.P[at(n, observed(a), c)];
        forward<Q>(p, s.L, s.inv, k);
        backward<Q>(p, s.L, s.inv, k);
    }
    for (int c = 0; c < n; ++c) {
        double x = s.m[c];
        for (int a = 0; a < p; ++a) x += rounded(s.Kt[at(p, a, c)] * s.v[a]);
        s.m[c] = x;
    }
    // Joseph's form: Phi = I - K H, P := Phi P Phi^T + K R_oo K^T.
    for (std::ptrdiff_t e = 0; e < nn; ++e) s.Phi[e] = 0;
    for (int d = 0; d < n; ++d) s.Phi[at(n, d, d)] = 1;
    for (int a = 0; a < p; ++a)
        for (int c = 0; c < n; ++c) s.Phi[at(n, c, observed(a))] -= s.Kt[at(p, a, c)];
    multiply<N>(n, s.Phi, s.P, s.T1);
    multiply_transposed<N>(n, s.T1, s.Phi, s.P);
    // T2 = K R_oo (n x p), then P += T2 K^T.
    for (int b = 0; b < p; ++b)
        for (int c = 0; c < n; ++c) {
            double x = 0;
            for (int a = 0; a < p; ++a) x += rounded(s.Kt[at(p, a, c)] * model.R[at(n, observed(a), observed(b))]);
            s.T2[at(n, c, b)] = x;
        }
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            double x = 0;
            for (int b = 0; b < p; ++b) x += rounded(s.T2[at(n, r, b)] * s.Kt[at(p, b, c)]);
            s.P[at(n, r, c)] += x;
        }
    symmetrize<N>(n, s.P);
    return true;
}

// The update by row i's observed components (none: nothing to do), the
// whole row by the kernel of its fixed size.
template <int N>
bool update(const KalmanModel& model, const Observations& obs, std::ptrdiff_t i, FilterScratch<N>& s, int* index,
            double* loglik) {
    const int n = N ? N : model.n;
    int p = 0;
    for (int c = 0; c < n; ++c)
        if (!std::isnan(obs.x[i + c * obs.rows])) index[p++] = c;
    if (p == 0) return true;
    if (N > 0 && p == n) return update_by<N, N>(model, obs, i, s, index, p, loglik);
    return update_by<N, 0>(model, obs, i, s, index, p, loglik);
}

void record(int n, std::ptrdiff_t i, const double* m, const double* P, double* means, double* covs) {
    copy(n, m, means + i * n);
    copy(std::ptrdiff_t(n) * n, P, covs + i * std::ptrdiff_t(n) * n);
}

template <int N>
SubjectOutcome filter_subject(const KalmanModel& model, const Observations& obs, std::ptrdiff_t first,
                              std::ptrdiff_t last, KalmanTrack* track, double* work, int* index) {
    const int n = N ? N : model.n;
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    FilterScratch<N> s(n, work);
    SubjectOutcome out;
    if (model.mean0 == nullptr) {
        for (int c = 0; c < n; ++c) s.m[c] = obs.x[first + c * obs.rows];
        for (std::ptrdiff_t e = 0; e < nn; ++e) s.P[e] = 0;
    } else {
        copy(n, model.mean0, s.m);
        copy(nn, model.cov0, s.P);
        if (!update<N>(model, obs, first, s, index, &out.loglik)) {
            out.failed = first;
            return out;
        }
    }
    if (track) record(n, first, s.m, s.P, track->mean, track->cov);
    double* made = kalman_plan(n, work) - 2 * nn;
    for (std::ptrdiff_t i = first + 1; i < last; ++i) {
        if (!predict<N>(model, obs.steps[i] - 1, s, made)) {
            out.failed = i;
            return out;
        }
        if (track) record(n, i, s.m, s.P, track->predMean, track->predCov);
        if (!update<N>(model, obs, i, s, index, &out.loglik)) {
            out.failed = i;
            return out;
        }
        if (track) record(n, i, s.m, s.P, track->mean, track->cov);
    }
    return out;
}

}  // namespace

// The filter for n of 1, 2 or 3 by its own kernels (filter_subject<N>):
// the same arithmetic as for any n.
SubjectOutcome kalman_filter(const KalmanModel& model, const Observations& obs, std::ptrdiff_t first,
                             std::ptrdiff_t last, KalmanTrack* track, double* work, int* index) {
    switch (model.n) {
    case 1: return filter_subject<1>(model, obs, first, last, track, work, index);
    case 2: return filter_subject<2>(model, obs, first, last, track, work, index);
    case 3: return filter_subject<3>(model, obs, first, last, track, work, index);
    default: return filter_subject<0>(model, obs, first, last, track, work, index);
    }
}

namespace {

// The smoother's gain from row i to row i + 1 over interval k, transposed:
// G^T = P_p^-1 F, F = M P_f, M = I + D_k, by Cholesky's factor L of the
// predicted covariance P_p (inv its reciprocal diagonal), column by column
// of F.  M, F, L, inv and Gt are the caller's scratch (n x n each, inv n),
// which the smoother and the sampler read on.  False if P_p is not
// positive definite.
bool smoother_gain(const KalmanModel& model, int k, const double* filteredCov, const double* predCov, double* M,
                   double* F, double* L, double* inv, double* Gt) {
    const int n = model.n;
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    copy(nn, model.D + k * nn, M);
    for (int j = 0; j < n; ++j) M[at(n, j, j)] += 1;
    multiply(n, M, filteredCov, F);
    double logdet = 0;
    if (!cholesky_lower(n, predCov, L, inv, &logdet)) return false;
    for (int c = 0; c < n; ++c) {
        double* g = Gt + std::ptrdiff_t(c) * n;
        copy(n, F + std::ptrdiff_t(c) * n, g);
        forward(n, L, inv, g);
        backward(n, L, inv, g);
    }
    return true;
}

}  // namespace

// Backwards from the subject's last row: with G = P_f[i] M^T P_p[i+1]^-1,
//   m_s[i] = m_f[i] + G (m_s[i+1] - m_p[i+1]),
//   P_s[i] = P_f[i] + G (P_s[i+1] - P_p[i+1]) G^T,
// G^T = P_p[i+1]^-1 (M P_f[i]) by Cholesky's factor of P_p[i+1].
std::ptrdiff_t rts_smooth(const KalmanModel& model, const Observations& obs, std::ptrdiff_t first,
                          std::ptrdiff_t last, KalmanTrack& track, double* work) {
    const int n = model.n;
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    double* M = work;
    double* F = work + nn;
    double* L = work + 2 * nn;
    double* Gt = work + 3 * nn;
    double* T1 = work + 4 * nn;
    double* E = work + 5 * nn;
    double* inv = work + 6 * nn;
    double* d = inv + n;
    for (std::ptrdiff_t i = last - 2; i >= first; --i) {
        const int k = obs.steps[i + 1] - 1;
        double* mean = track.mean + i * n;
        double* cov = track.cov + i * nn;
        const double* nextMean = track.mean + (i + 1) * n;
        const double* nextCov = track.cov + (i + 1) * nn;
        const double* predMean = track.predMean + (i + 1) * n;
        const double* predCov = track.predCov + (i + 1) * nn;
        if (!smoother_gain(model, k, cov, predCov, M, F, L, inv, Gt)) return i + 1;
        for (int r = 0; r < n; ++r) d[r] = nextMean[r] - predMean[r];
        for (int c = 0; c < n; ++c) {
            double x = mean[c];
            for (int r = 0; r < n; ++r) x += rounded(Gt[at(n, r, c)] * d[r]);
            mean[c] = x;
        }
        for (std::ptrdiff_t e = 0; e < nn; ++e) E[e] = nextCov[e] - predCov[e];
        // T1 = G E = Gt^T E, then cov += T1 G^T = T1 Gt.
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) {
                double x = 0;
                for (int l = 0; l < n; ++l) x += rounded(Gt[at(n, l, r)] * E[at(n, l, c)]);
                T1[at(n, r, c)] = x;
            }
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) {
                double x = 0;
                for (int l = 0; l < n; ++l) x += rounded(T1[at(n, r, l)] * Gt[at(n, l, c)]);
                cov[at(n, r, c)] += x;
            }
        symmetrize(n, cov);
    }
    return -1;
}

namespace {

// The lower factor S of a symmetric positive semidefinite V, S S^T = V, by
// Cholesky's method with a pivot below n eps max(diag V) read as 0 (its
// column 0).
void semidefinite_factor(int n, const double* V, double* S) {
    double scale = 0;
    for (int j = 0; j < n; ++j) scale = std::fmax(scale, V[at(n, j, j)]);
    const double tiny = n * 2.220446049250313e-16 * scale;
    for (std::ptrdiff_t e = 0; e < std::ptrdiff_t(n) * n; ++e) S[e] = 0;
    for (int j = 0; j < n; ++j) {
        double d = V[at(n, j, j)];
        for (int k = 0; k < j; ++k) d -= rounded(S[at(n, j, k)] * S[at(n, j, k)]);
        if (!(d > tiny)) continue;
        const double root = std::sqrt(d);
        S[at(n, j, j)] = root;
        for (int r = j + 1; r < n; ++r) {
            double x = V[at(n, r, j)];
            for (int k = 0; k < j; ++k) x -= rounded(S[at(n, r, k)] * S[at(n, j, k)]);
            S[at(n, r, j)] = x / root;
        }
    }
}

}  // namespace

std::ptrdiff_t backward_sample(const KalmanModel& model, const Observations& obs, std::ptrdiff_t first,
                               std::ptrdiff_t last, const KalmanTrack& track, int nsim, const double* normals,
                               double* paths, double* work) {
    const int n = model.n;
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const std::ptrdiff_t rows = obs.rows;
    double* M = work;
    double* F = work + nn;
    double* L = work + 2 * nn;
    double* Gt = work + 3 * nn;
    double* V = work + 4 * nn;
    double* S = work + 5 * nn;
    double* inv = work + 6 * nn;
    double* d = inv + n;
    double* mean = d + n;
    bool noError = true;
    for (std::ptrdiff_t e = 0; e < nn; ++e) noError = noError && model.R[e] == 0;
    for (std::ptrdiff_t i = last - 1; i >= first; --i) {
        const double* filtered = track.mean + i * n;
        const double* P = track.cov + i * nn;
        const bool fixed = [&] {
            if (!noError) return false;
            for (int c = 0; c < n; ++c)
                if (std::isnan(obs.x[i + c * rows])) return false;
            return true;
        }();
        const bool after = i < last - 1;
        if (after) {
            const int k = obs.steps[i + 1] - 1;
            const double* predCov = track.predCov + (i + 1) * nn;
            if (!smoother_gain(model, k, P, predCov, M, F, L, inv, Gt)) return i + 1;
            // V = P - G F, G = Gt^T.
            for (int c = 0; c < n; ++c)
                for (int r = 0; r < n; ++r) {
                    double x = 0;
                    for (int l = 0; l < n; ++l) x += rounded(Gt[at(n, l, r)] * F[at(n, l, c)]);
                    V[at(n, r, c)] = P[at(n, r, c)] - x;
                }
            symmetrize(n, V);
        } else {
            copy(nn, P, V);
        }
        semidefinite_factor(n, V, S);
        for (int p = 0; p < nsim; ++p) {
            double* x = paths + i + std::ptrdiff_t(p) * rows * n;
            if (fixed) {
                for (int c = 0; c < n; ++c) x[c * rows] = obs.x[i + c * rows];
                continue;
            }
            copy(n, filtered, mean);
            if (after) {
                const double* next = x + 1;
                const double* predMean = track.predMean + (i + 1) * n;
                for (int r = 0; r < n; ++r) d[r] = next[r * rows] - predMean[r];
                for (int c = 0; c < n; ++c)
                    for (int r = 0; r < n; ++r) mean[c] += rounded(Gt[at(n, r, c)] * d[r]);
            }
            const double* z = normals + (i * nsim + p) * std::ptrdiff_t(n);
            for (int r = 0; r < n; ++r) {
                double v = mean[r];
                for (int c = 0; c <= r; ++c) v += rounded(S[at(n, r, c)] * z[c]);
                x[r * rows] = v;
            }
        }
    }
    return -1;
}

}  // namespace pathwick
