# The stationary covariance's accuracy: ou_stationary() (the transition's
# covariance over a long interval, doubled until it changes no bit) against
# a direct solve of the Lyapunov equation's Kronecker form (LAPACK), on the
# table of drifts that tests/testthat/test-moments.R holds: the residual
# ||A S + S A^T + Q|| / ||Q|| of each (Frobenius norms), the floor
# eps ||A|| ||S|| / ||Q|| that rounding S to doubles alone may leave, the
# relative difference of the two, and the interval the limit is taken over.
# Run from the package root after installing pathwick:
#   Rscript bench/stationary-accuracy.R
library(pathwick)
`%||%` <- function(a, b) if (is.null(a)) b else a
source_lines <- readLines("tests/testthat/test-moments.R")
first <- grep("^stationary_cases <- local", source_lines)
last <- first - 1 + grep("^}\\)$", source_lines[-seq_len(first - 1)])[1]
eval(parse(text = source_lines[first:last]))

relative_residual <- function(A, S, Q) norm(A %*% S + S %*% t(A) + Q, "F") / norm(Q, "F")
rows <- lapply(stationary_cases, function(case) {
  n <- nrow(case$A)
  Q <- tcrossprod(case$B)
  S <- unname(ou_stationary(double(n), case$A, case$B)$cov)
  kronecker_form <- kronecker(diag(n), case$A) + kronecker(case$A, diag(n))
  K <- matrix(solve(kronecker_form, -as.vector(Q)), n)
  data.frame(case = case$name, n = n, doubling = relative_residual(case$A, S, Q),
             kronecker = relative_residual(case$A, K, Q),
             floor = .Machine$double.eps * norm(case$A, "F") * norm(S, "F") / norm(Q, "F"),
             difference = max(abs(S - K)) / max(abs(K)),
             interval = pathwick:::core_stationary(case$A, Q)$interval)
})
print(do.call(rbind, rows), digits = 2, row.names = FALSE)
