#!/usr/bin/env bash
# The exact method and the likelihood give the same bits under any BLAS:
# runs tools/blas-cases.R (exact-method paths and log-likelihoods on a table
# of cases) against the installed package under R's reference BLAS and
# LAPACK and under OpenBLAS (Debian's libopenblas0-pthread, both libraries
# preloaded over the ones R links), and fails unless the results are
# identical().
# Usage: bash tools/check-blas.sh   (R_LIBS as for the tests)
set -euo pipefail
cd "$(dirname "$0")/.."
lib=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
reference="$lib/blas/libblas.so.3:$lib/lapack/liblapack.so.3"
openblas="$lib/openblas-pthread/libblas.so.3:$lib/openblas-pthread/liblapack.so.3"
for f in ${reference//:/ } ${openblas//:/ }; do
  [ -e "$f" ] || { echo "$f is missing: bash tools/install-check-deps.sh native" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LD_PRELOAD="$reference" Rscript tools/blas-cases.R "$work/reference.rds"
LD_PRELOAD="$openblas" Rscript tools/blas-cases.R "$work/openblas.rds"
Rscript -e '
  a <- readRDS(commandArgs(TRUE)[1]); b <- readRDS(commandArgs(TRUE)[2])
  if (identical(a$blas, b$blas)) stop("both runs used the BLAS ", a$blas)
  same <- mapply(identical, a$results, b$results)
  cat(sprintf("%s against %s: %d of %d cases identical\n", a$blas, b$blas, sum(same), length(same)))
  for (k in which(!same)) {
    r <- a$results[[k]]; s <- b$results[[k]]
    cat(sprintf("  differ: %s; largest difference of the paths relative to their largest value %.3g%s\n",
                paste(r$case, collapse = ", "), max(abs(r$paths - s$paths)) / max(abs(r$paths)),
                if (is.null(r$loglik)) "" else sprintf(", of the log-likelihood %.3g", abs(r$loglik - s$loglik) / abs(r$loglik))))
  }
  if (!all(same)) quit(status = 1)
' "$work/reference.rds" "$work/openblas.rds"
