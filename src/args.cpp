#include "args.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "rhost.h"

namespace pathwick {

Holder Holder::make() { return Holder{Rf_allocVector(VECSXP, 16), 0}; }

SEXP Holder::keep(SEXP x) {
    if (used == Rf_length(list)) Rf_error("pathwick: holder full");  // a fault of the package
    SET_VECTOR_ELT(list, used++, x);
    return x;
}

namespace {

const char* const kNotCompatible = "not compatible with requested type";
const char* const kNotAMatrix = "not a matrix";

bool is_numeric_type(SEXP x) {
    switch (TYPEOF(x)) {
        case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case RAWSXP: return true;
        default: return false;
    }
}

// Converts elements from .. from + count - 1 of x, a vector of a numeric
// type, to doubles as R's coercion does (NA stays NA, a complex number gives
// its real part, or NA if either part is NaN), without expanding an ALTREP
// vector beyond them.  Returns true if a non-zero imaginary part was dropped.
bool read_doubles(SEXP x, R_xlen_t from, R_xlen_t count, double* dest) {
    if (TYPEOF(x) == REALSXP) {
        REAL_GET_REGION(x, from, count, dest);
        return false;
    }
    constexpr R_xlen_t kChunk = 256;
    bool lost = false;
    for (R_xlen_t done = 0; done < count; done += kChunk) {
        const R_xlen_t m = count - done < kChunk ? count - done : kChunk;
        double* d = dest + done;
        switch (TYPEOF(x)) {
            case LGLSXP: case INTSXP: {
                int buf[kChunk];
                if (TYPEOF(x) == LGLSXP) LOGICAL_GET_REGION(x, from + done, m, buf);
                else INTEGER_GET_REGION(x, from + done, m, buf);
                for (R_xlen_t i = 0; i < m; ++i) d[i] = buf[i] == NA_INTEGER ? NA_REAL : buf[i];
                break;
            }
            case RAWSXP: {
                Rbyte buf[kChunk];
                RAW_GET_REGION(x, from + done, m, buf);
                for (R_xlen_t i = 0; i < m; ++i) d[i] = buf[i];
                break;
            }
            default: {  // CPLXSXP
                Rcomplex buf[kChunk];
                COMPLEX_GET_REGION(x, from + done, m, buf);
                for (R_xlen_t i = 0; i < m; ++i) {
                    if (std::isnan(buf[i].r) || std::isnan(buf[i].i)) {
                        d[i] = NA_REAL;
                    } else {
                        d[i] = buf[i].r;
                        lost = lost || buf[i].i != 0;
                    }
                }
            }
        }
    }
    return lost;
}

// The first `count` elements of x in double storage: in place when x is a
// double vector whose data R holds in memory, otherwise converted.
const double* leading_doubles(SEXP x, R_xlen_t count, Holder& holder, bool& lost) {
    if (TYPEOF(x) == REALSXP) {
        if (const double* p = REAL_OR_NULL(x)) return p;
    }
    SEXP y = holder.keep(Rf_allocVector(REALSXP, count));
    lost = read_doubles(x, 0, count, REAL(y)) || lost;
    return REAL(y);
}

double first_double(SEXP x, bool& lost) {
    double v;
    lost = read_doubles(x, 0, 1, &v) || lost;
    return v;
}

void require_numeric(SEXP x, const char* name) {
    if (!is_numeric_type(x)) refuse(name, kNotCompatible);
}

void require_matrix(SEXP x, const char* name) {
    require_numeric(x, name);
    if (!Rf_isMatrix(x)) refuse(name, kNotAMatrix);
}

struct Shape {
    int rows, cols;
};

// A matrix whose dim is negative or NA, or claims more elements than it holds
// (unserialize() can make one), is refused before any element is read.
Shape checked_shape(SEXP x, const char* name, R_xlen_t n) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    const Shape s{INTEGER(dim)[0], INTEGER(dim)[1]};
    if (s.rows < 0 || s.cols < 0 || double(s.rows) * s.cols > double(XLENGTH(x)))
        refuse(name, "'%s' has a dim attribute that does not fit its length (%lld)", name,
               (long long)XLENGTH(x));
    if (s.rows < n || s.cols < n)
        refuse(name, "'%s' must be at least %lld x %lld (the length of 'mu')", name, (long long)n,
               (long long)n);
    return s;
}

// The leading n x n block of a checked matrix: in place for double data R
// holds in memory, otherwise converted into a block of its own.
ConstMatrix leading_block(SEXP x, Shape s, int n, Holder& holder, bool& lost) {
    if (TYPEOF(x) == REALSXP) {
        if (const double* p = REAL_OR_NULL(x)) return {p, s.rows};
    }
    SEXP y = holder.keep(Rf_allocMatrix(REALSXP, n, n));
    for (int c = 0; c < n; ++c)
        lost = read_doubles(x, R_xlen_t(c) * s.rows, n, REAL(y) + std::ptrdiff_t(c) * n) || lost;
    return {REAL(y), n};
}

}  // namespace

PathArgs take_path_args(SEXP mu, SEXP A, SEXP B, SEXP x0, SEXP h, SEXP nTimes, Holder& holder) {
    require_numeric(mu, "mu");
    require_matrix(A, "A");
    require_matrix(B, "B");
    const R_xlen_t n = XLENGTH(mu);
    const Shape shapeA = checked_shape(A, "A", n);
    const Shape shapeB = checked_shape(B, "B", n);  // now n <= INT_MAX: A has n rows
    if (!is_numeric_type(x0)) refuse("x0", "'x0' must be a numeric vector");
    if (XLENGTH(x0) < n) refuse("x0", "'x0' must be at least as long as 'mu' (%lld)", (long long)n);
    if (!is_numeric_type(h) || XLENGTH(h) < 1) refuse("h", "'h' must be a number");
    const char* const timesRefusal = "'nTimes' must be a number from 1 to 2147483647";
    if (!is_numeric_type(nTimes) || XLENGTH(nTimes) < 1) refuse("nTimes", timesRefusal);

    bool lostMu = false, lostA = false, lostB = false, lostX0 = false, lostH = false, lostN = false;
    const double steps = std::trunc(first_double(nTimes, lostN));
    if (!(steps >= 1 && steps <= INT_MAX)) refuse("nTimes", timesRefusal);  // also refuses NaN
    if (steps * n > INT_MAX) refuse("nTimes", "'nTimes' * length(mu) must not exceed 2147483647");

    PathArgs args;
    args.nTimes = int(steps);
    OUModel& m = args.model;
    m.n = int(n);
    m.mu = leading_doubles(mu, n, holder, lostMu);
    m.A = leading_block(A, shapeA, m.n, holder, lostA);
    m.B = leading_block(B, shapeB, m.n, holder, lostB);
    m.x0 = leading_doubles(x0, n, holder, lostX0);
    m.noise_scale = first_double(h, lostH);
    m.drift_scale = m.noise_scale * m.noise_scale;  // the time step of the core's Euler scheme

    const bool lost[] = {lostMu, lostA, lostB, lostX0, lostH, lostN};
    const char* const names[] = {"mu", "A", "B", "x0", "h", "nTimes"};
    int count = 0;
    for (bool l : lost) count += l;
    if (count > 0) {
        SEXP which = PROTECT(Rf_allocVector(STRSXP, count));
        char message[128] = "";
        for (int i = 0, k = 0; i < 6; ++i) {
            if (!lost[i]) continue;
            SET_STRING_ELT(which, k++, Rf_mkChar(names[i]));
            std::snprintf(message + std::strlen(message), sizeof message - std::strlen(message),
                          "%s'%s'", k > 1 ? ", " : "", names[i]);
        }
        std::snprintf(message + std::strlen(message), sizeof message - std::strlen(message),
                      ": imaginary parts discarded in coercion");
        warn_arguments(which, message);
        UNPROTECT(1);
    }
    return args;
}
}  // namespace pathwick
