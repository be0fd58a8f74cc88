// Reference points for the benchmark, compiled by bench.R with sourceCpp,
// with the package's src/ on the include path.
#include <Rcpp.h>

#include "pages.cpp"

// The floor: an uninitialised matrix of the path's shape, in huge pages
// where the system gives them as the package asks for them
// (src/pages.cpp), and the path's (nTimes - 1) * n * n draws, one value
// stored per element, no arithmetic.  Nothing that draws the same numbers
// into the same memory can be faster.
// [[Rcpp::export(rng = false)]]
SEXP floor_draws(int n, int nTimes) {
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, nTimes, n));
    double* x = REAL(out);
    pathwick::prefer_huge_pages(x, XLENGTH(out));
    GetRNGstate();
    for (int j = 0; j < n; ++j) x[std::ptrdiff_t(j) * nTimes] = 0.0;
    for (int i = 1; i < nTimes; ++i)
        for (int j = 0; j < n; ++j) {
            double z = 0.0;
            for (int k = 0; k < n; ++k) z = norm_rand();
            x[i + std::ptrdiff_t(j) * nTimes] = z;
        }
    PutRNGstate();
    UNPROTECT(1);
    return out;
}

// The recursion read literally: a fresh R vector and an Rcpp random-number
// scope for every (time point, component) pair.  The scope is entered with no
// enclosing Rcpp scope, so each one fetches and stores the generator state.
// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix literal_path(Rcpp::NumericVector mu, Rcpp::NumericMatrix A, Rcpp::NumericMatrix B,
                                 Rcpp::NumericVector x0, double h, int nTimes) {
    const int n = mu.size();
    Rcpp::NumericMatrix out(nTimes, n);
    GetRNGstate();
    for (int k = 0; k < n; ++k) out(0, k) = x0[k];
    for (int i = 1; i < nTimes; ++i)
        for (int j = 0; j < n; ++j) {
            Rcpp::NumericVector z;
            {
                Rcpp::RNGScope scope;
                z = Rcpp::NumericVector(n);
                for (int k = 0; k < n; ++k) z[k] = norm_rand() + 0.0;
            }
            double driftSum = 0.0, noiseSum = 0.0;
            for (int k = 0; k < n; ++k) {
                noiseSum = B(j, k) * z[k] + noiseSum;
                driftSum = (out(i - 1, k) - mu[k]) * A(j, k) + driftSum;
            }
            out(i, j) = ((h * h) * driftSum + out(i - 1, j)) + h * noiseSum;
        }
    PutRNGstate();
    return out;
}
