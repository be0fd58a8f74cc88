# The exact transition and its factor (src/transition.cpp), the one the
# exact method steps by and the likelihood conditions on: against their
# plain-R transcriptions bit for bit (so the same bits under any BLAS,
# compiler or contraction into fused multiply-adds), and against Van Loan's
# block exponentials (helper-oracle.R) for their accuracy.

# Matrix k of an array of n x n matrices.
slice <- function(a, k) matrix(a[, , k], dim(a)[1])

# Drifts and noise covariances of every kind the transition must handle,
# each over several steps.
transition_cases <- local({
  A2 <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
  Q2 <- matrix(c(0.3, 0.1, 0.1, 0.2), 2)
  set.seed(11)
  A5 <- matrix(rnorm(25), 5) / 2 - diag(5)
  B5 <- matrix(rnorm(25), 5)
  B5[3, ] <- 0
  list(
    list(name = "one component", A = matrix(-1.3), Q = matrix(0.49), dt = c(0, 1e-6, 0.3, 40)),
    list(name = "stable", A = A2, Q = Q2, dt = c(1e-6, 0.01, 3, 400)),
    list(name = "unstable", A = -A2, Q = Q2, dt = c(0.1, 2)),
    list(name = "no drift", A = matrix(0, 2, 2), Q = Q2, dt = c(1, 1e3)),
    list(name = "stiff", A = matrix(c(-500, 1, 0, -0.01), 2), Q = Q2, dt = c(1e-4, 0.5, 50)),
    list(name = "stiff, three time scales", A = matrix(c(-200, 0, 1, 5, -0.5, 0, 0, 1, -3), 3),
         Q = tcrossprod(matrix(c(1, 0.5, 0, 0, 1, 0.3, 0.2, 0, 0.8), 3)), dt = c(0.01, 1, 100)),
    list(name = "non-normal", A = matrix(c(-1, 0, 60, -1.2), 2), Q = diag(c(1, 0.5)), dt = c(0.01, 0.5, 10)),
    list(name = "rotation", A = matrix(c(-0.1, -5, 0, 5, -0.1, 0, 0, 0, -2), 3), Q = diag(3), dt = c(0.05, 3)),
    list(name = "noise of rank one", A = matrix(c(-1, 1, 0, -2), 2), Q = matrix(c(1, 2, 2, 4), 2),
         dt = c(1e-3, 1)),
    list(name = "a component without noise", A = A5, Q = tcrossprod(B5), dt = c(0.02, 1.5)),
    list(name = "no noise", A = A2, Q = matrix(0, 2, 2), dt = 0.7)
  )
})

test_that("the compiled transition is its plain-R transcription, bit for bit", {
  for (case in transition_cases) {
    got <- core_exact_steps(case$A, case$Q, case$dt)
    for (k in seq_along(case$dt)) {
      want <- transition_transcript(case$A, case$Q, case$dt[k])
      label <- sprintf("%s, dt = %g", case$name, case$dt[k])
      expect_identical(slice(got$D, k), want$D, label = label)
      expect_identical(slice(got$C, k), want$C, label = label)
      expect_identical(slice(got$L, k), factor_transcript(want$C), label = label)
    }
  }
})

test_that("the compiled transition is Van Loan's, and L L^T its covariance", {
  for (case in transition_cases) {
    got <- core_exact_steps(case$A, case$Q, case$dt)
    for (k in seq_along(case$dt)) {
      want <- van_loan_halved(case$A, case$Q, case$dt[k])
      label <- sprintf("%s, dt = %g", case$name, case$dt[k])
      expect_equal(slice(got$D, k), want$D, tolerance = 1e-12, label = label)
      expect_equal(slice(got$C, k), want$C, tolerance = 1e-12, label = label)
      expect_equal(tcrossprod(slice(got$L, k)), slice(got$C, k), tolerance = 1e-12, label = label)
    }
  }
})

test_that("the factor is of a singular covariance's numerical rank, with zero rows where there is no noise", {
  set.seed(3)
  b <- rnorm(4)
  B <- matrix(rnorm(16), 4)
  cases <- list(
    list(S = tcrossprod(b), rank = 1, quiet = integer()),
    list(S = tcrossprod(B[, 1:2]), rank = 2, quiet = integer()),
    list(S = tcrossprod(replace(B, c(2, 6, 10, 14), 0)), rank = 3, quiet = 2L),
    list(S = diag(c(2, 0, 0, 1e-30)), rank = 2, quiet = 2:3),
    list(S = matrix(0, 4, 4), rank = 0, quiet = 1:4),
    list(S = matrix(1, 4, 4), rank = 1, quiet = integer())  # every diagonal ties: the lowest first
  )
  for (case in cases) {
    L <- slice(core_exact_steps(matrix(0, 4, 4), case$S, 1)$L, 1)
    label <- paste(deparse(round(case$S, 3)), collapse = "")
    expect_identical(sum(colSums(L != 0) > 0), as.integer(case$rank), label = label)
    expect_identical(lapack_psd_factor(case$S)$rank, as.integer(case$rank), label = label)
    expect_true(all(L[case$quiet, ] == 0), label = label)
    expect_equal(tcrossprod(L), case$S, tolerance = 1e-14, label = label)
    expect_identical(L, factor_transcript(case$S), label = label)
  }
  expect_identical(core_exact_steps(matrix(0, 4, 4), matrix(1, 4, 4), 1)$L[, , 1], cbind(1, matrix(0, 4, 3)))
})

test_that("the exact step of a release: transition, factor and path at a fixed seed", {
  # The bits of 0.4.0 (the transition through A's eigen decomposition, a
  # few ulps from the series' and no further from the exact one), computed
  # by the plain-R transcriptions (the transition, the factor, and
  # engine_oracle() on them), not by the compiled code; a change in the
  # transition's arithmetic, the factor's pivots or the exact method's
  # draws shows here.
  local_rng_kind()
  RNGkind("Mersenne-Twister", "Inversion")
  A <- matrix(c(-1, 0.5, 0.2, -2), 2)
  B <- matrix(c(1, 0.3, 0, 0.8), 2)
  step <- core_exact_steps(A, tcrossprod(B), 0.25)
  expect_identical(sprintf("%a", c(step$D, step$C, step$L)), c(
    "-0x1.c06b82d4b141p-3", "0x1.612d2c22312fcp-4", "0x1.1a8a89b4f4262p-5", "-0x1.90cc577b71385p-2",
    "0x1.98ec2e11633b8p-3", "0x1.0e586b1c01e65p-4", "0x1.0e586b1c01e65p-4", "0x1.f261118a895dep-4",
    "0x1.8383f2ea1118p-3", "0x1.6530c601525d9p-2", "0x1.9e84f57a7bc62p-2", "0x0p+0"
  ))
  set.seed(42)
  x <- ou_euler(c(0, 1), A, B, x0 = c(1, 2), dt = 0.25, nTimes = 3, noise = "shared", method = "exact")
  expect_identical(sprintf("%a", as.vector(x)), c(
    "0x1p+0", "0x1.b154e0a149b5ap-1", "0x1.06c190aa1f8b2p+0", "0x1p+1", "0x1.16260e781284fp+1", "0x1.e9de385dd7c27p+0"
  ))
})

test_that("the transition's entry point refuses what is not a drift, a covariance and intervals", {
  I <- diag(2)
  cases <- list(
    list(quote(core_exact_steps(1:4, I, 1)), "A", "square double matrix"),
    list(quote(core_exact_steps(matrix(1, 2, 3), I, 1)), "A", "square double matrix"),
    list(quote(core_exact_steps(I * NA, I, 1)), "A", "finite"),
    list(quote(core_exact_steps(I, diag(3), 1)), "Q", "the size of 'A'"),
    list(quote(core_exact_steps(I, I * Inf, 1)), "Q", "finite"),
    list(quote(core_exact_steps(I, matrix(c(1, 0, 0.5, 1), 2), 1)), "Q", "symmetric"),
    list(quote(core_exact_steps(I, I, 1L)), "intervals", "double vector"),
    list(quote(core_exact_steps(I, I, c(1, -1))), "intervals", "not negative"),
    list(quote(core_exact_steps(I, I, NaN)), "intervals", "not negative"),
    list(quote(core_exact_steps(I, I, Inf)), "intervals", "finite")
  )
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]])
  none <- core_exact_steps(I, I, double())
  expect_identical(lapply(none, dim), list(D = c(2L, 2L, 0L), C = c(2L, 2L, 0L), L = c(2L, 2L, 0L)))
})

# Drifts of one to five components with the decomposition's hard cases,
# each with whether the transitions may go through A's eigen decomposition
# (`decomposed`: a defective or nearly defective A must not), over very
# short, ordinary and very long intervals.
decomposition_cases <- local({
  set.seed(5)
  A4 <- matrix(rnorm(16), 4) - 1.5 * diag(4)
  A5 <- matrix(rnorm(25), 5) / 2 - diag(5)
  B5 <- matrix(rnorm(25), 5)
  V <- matrix(c(1, 0.5, 0.3, 1), 2)
  Q2 <- matrix(c(0.3, 0.1, 0.1, 0.2), 2)
  list(
    list(name = "one component", A = matrix(-0.7), Q = matrix(2), dt = c(1e-10, 0.1, 1e4), decomposed = TRUE),
    list(name = "one component, unstable", A = matrix(0.3), Q = matrix(2), dt = c(1e-10, 0.1, 30), decomposed = TRUE),
    list(name = "random walk", A = matrix(0), Q = matrix(2), dt = c(1e-10, 1, 1e4), decomposed = TRUE),
    list(name = "diagonal, a component without noise", A = diag(c(-1, -2, 0)), Q = diag(c(1, 0, 3)),
         dt = c(1e-10, 0.5, 1e4), decomposed = TRUE),
    list(name = "complex pair", A = matrix(c(-0.2, -3, 3, -0.2), 2), Q = Q2, dt = c(1e-10, 0.1, 7, 1e4), decomposed = TRUE),
    list(name = "rotation without decay", A = matrix(c(0, -2, 2, 0), 2), Q = Q2, dt = c(1e-10, 0.1, 5), decomposed = TRUE),
    list(name = "singular: a random-walk component", A = matrix(c(-1, 0, 1, 0), 2), Q = Q2, dt = c(1e-10, 0.5, 100),
         decomposed = TRUE),
    list(name = "modes of opposite growth", A = matrix(c(1, 0.5, 0, -1), 2), Q = Q2, dt = c(1e-10, 0.1, 10),
         decomposed = TRUE),
    list(name = "stiff, eigenvalues -1e-3 and -1e3", A = V %*% diag(c(-1e-3, -1e3)) %*% solve(V), Q = Q2,
         dt = c(1e-10, 1e-3, 1e4), decomposed = TRUE),
    list(name = "stiff, triangular", A = matrix(c(-1e3, 1, 0, -1e-3), 2), Q = Q2, dt = c(1e-10, 0.5, 1e4),
         decomposed = TRUE),
    list(name = "nearly defective", A = matrix(c(-1, 1e-9, 1, -1), 2), Q = Q2, dt = c(1e-10, 0.1, 10), decomposed = FALSE),
    list(name = "defective: a Jordan block", A = matrix(c(-1, 0, 1, -1), 2), Q = Q2, dt = c(1e-10, 0.1, 10, 1e4),
         decomposed = FALSE),
    list(name = "three components, unstable", A = matrix(c(0.2, 1, 0, -1, 0.1, 0.5, 0, 0, -2), 3),
         Q = diag(c(1, 2, 0.5)), dt = c(1e-10, 0.3, 3), decomposed = TRUE),
    list(name = "four components, noise of rank two", A = A4, Q = tcrossprod(matrix(rnorm(8), 4)),
         dt = c(1e-10, 0.05, 2, 1e4), decomposed = TRUE),
    list(name = "five components, complex pairs", A = A5, Q = tcrossprod(B5), dt = c(1e-10, 0.02, 1.5, 1e4),
         decomposed = TRUE)
  )
})

test_that("the transitions of a table of drifts are Van Loan's and their transcription's, decomposed where that is safe", {
  for (case in decomposition_cases) {
    plan <- core_transition_plan(case$A, case$Q)
    expect_identical(plan$decomposed, case$decomposed, label = case$name)
    got <- core_transitions(case$A, case$Q, case$dt)
    for (k in seq_along(case$dt)) {
      label <- sprintf("%s, dt = %g", case$name, case$dt[k])
      want <- van_loan_halved(case$A, case$Q, case$dt[k])
      expect_equal(slice(got$D, k), want$D, tolerance = 1e-12, label = label)
      expect_equal(slice(got$C, k), want$C, tolerance = 1e-12, label = label)
      exact <- transition_transcript(case$A, case$Q, case$dt[k])
      expect_identical(slice(got$D, k), exact$D, label = label)
      expect_identical(slice(got$C, k), exact$C, label = label)
    }
  }
})

test_that("the decomposition is A's: A V = V diag(values), V^-1 its inverse, pairs conjugate, a diagonal A its own", {
  for (case in decomposition_cases) {
    plan <- core_transition_plan(case$A, case$Q)
    if (!plan$decomposed) next
    n <- nrow(case$A)
    V <- plan$vectors
    scale <- max(1, norm(case$A, "1"))
    expect_lt(max(Mod(case$A %*% V - V %*% diag(plan$values, n))), 1e-13 * scale, label = case$name)
    expect_lt(max(Mod(V %*% plan$inverse - diag(n))), 1e-13, label = case$name)
    expect_equal(sort(plan$values), sort(as.complex(eigen(case$A, only.values = TRUE)$values)), tolerance = 1e-10,
                 label = case$name)
    complex <- which(Im(plan$values) != 0)
    for (k in complex[Im(plan$values[complex]) < 0]) {
      expect_identical(plan$values[k + 1], Conj(plan$values[k]), label = case$name)
      expect_identical(V[, k + 1], Conj(V[, k]), label = case$name)
    }
    if (all(case$A[row(case$A) != col(case$A)] == 0)) {
      expect_identical(V, diag(n) + 0i, label = case$name)
      expect_identical(plan$values, diag(case$A) + 0i, label = case$name)
    }
  }
})

test_that("an interval's transition is the same bits alone as among many, and in the moments and the stationary law", {
  for (case in decomposition_cases) {
    all <- core_transitions(case$A, case$Q, case$dt)
    for (k in seq_along(case$dt)) {
      one <- core_transitions(case$A, case$Q, case$dt[k])
      expect_identical(one$D[, , 1], all$D[, , k], label = case$name)
      expect_identical(one$C[, , 1], all$C[, , k], label = case$name)
    }
    if (all(Re(eigen(case$A, only.values = TRUE)$values) < 0)) {
      S <- core_stationary(case$A, case$Q)
      long <- core_transitions(case$A, case$Q, c(0.5, S$interval))
      expect_identical(slice(long$C, 2), S$C, label = case$name)
    }
  }
})

# Drifts beyond the decomposition's sizes, where every interval takes the
# series: a dense drift of 50 components over a short step, an ordinary one
# and one halved to it; a triangular band, whose D keeps exact zeros; noise
# of rank one with a silent component; entries near underflow; and odd
# sizes.  The series stops once its remaining terms can change no bit, so
# it must be the whole series' transcription bit for bit, and Van Loan's.
test_that("the series of a large drift is its transcription's, bit for bit, and Van Loan's", {
  set.seed(29)
  dense <- function(n, sd) -diag(n) + matrix(rnorm(n * n, sd = sd), n)
  band <- function(n) {
    A <- -diag(seq(0.5, 2, length.out = n))
    A[cbind(2:n, 1:(n - 1))] <- 0.7
    A
  }
  B50 <- diag(50) + matrix(rnorm(2500, sd = 0.1), 50)
  b18 <- c(rnorm(17), 0)
  cases <- list(
    list(name = "dense, 50 components", A = dense(50, 0.1), Q = tcrossprod(B50), dt = c(0.0025, 0.4, 3)),
    list(name = "dense, 50 components, noise per component", A = dense(50, 0.1), Q = diag(rowSums(B50^2)),
         dt = c(0.0025, 0.5)),
    list(name = "a band of 23", A = band(23), Q = diag(23), dt = c(0.01, 2)),
    list(name = "noise of rank one, 18 components", A = dense(18, 0.3), Q = outer(b18, b18), dt = c(1e-4, 0.2)),
    list(name = "near underflow, 17 components", A = 1e-150 * dense(17, 0.5), Q = 1e-280 * diag(17), dt = c(1, 1e100)),
    list(name = "no noise, 19 components", A = dense(19, 0.2), Q = matrix(0, 19, 19), dt = 0.1)
  )
  for (case in cases) {
    expect_false(core_transition_plan(case$A, case$Q)$decomposed, label = case$name)
    got <- core_exact_steps(case$A, case$Q, case$dt)
    for (k in seq_along(case$dt)) {
      label <- sprintf("%s, dt = %g", case$name, case$dt[k])
      want <- series_transcript(case$A, case$Q, case$dt[k])
      expect_identical(slice(got$D, k), want$D, label = label)
      expect_identical(slice(got$C, k), want$C, label = label)
      if (max(abs(case$A)) > 1e-100) {
        exact <- van_loan_oracle(case$A, case$Q, case$dt[k])
        expect_equal(slice(got$D, k), exact$M - diag(nrow(case$A)), tolerance = 1e-12, label = label)
        expect_equal(slice(got$C, k), exact$C, tolerance = 1e-12, label = label)
      }
    }
  }
})

# Q as R's own arithmetic forms it: B[, k] B[, k]^T (or each component's
# squares) added column by column from zero, every product rounded.
noise_covariance_transcript <- function(B, shared) {
  n <- nrow(B)
  Q <- matrix(0, n, n)
  for (k in seq_len(ncol(B))) {
    b <- B[, k]
    Q <- Q + if (shared) b * rep(b, each = n) else diag(b * b, n)
  }
  Q
}

test_that("the noise's covariance is R's column-by-column sums, bit for bit, and is refused where B is not finite", {
  set.seed(41)
  silent <- matrix(rnorm(12), 4)
  silent[2, ] <- 0
  cases <- list(
    "one component" = matrix(0.7),
    "square" = matrix(rnorm(25), 5),
    "fewer noises than components" = matrix(rnorm(21), 7),
    "more noises than components" = matrix(rnorm(24), 3),
    "a silent component, signs of zero" = cbind(silent, -silent),
    "fifty components" = diag(50) + matrix(rnorm(2500, sd = 0.1), 50),
    "no noises" = matrix(0, 3, 0)
  )
  for (name in names(cases)) for (shared in c(TRUE, FALSE)) {
    B <- cases[[name]]
    expect_identical(core_noise_covariance(B, shared), noise_covariance_transcript(B, shared),
                     label = paste(name, if (shared) "shared" else "per component"))
  }
  expect_identical(noise_covariance(matrix(1:4, 2), "shared"), noise_covariance_transcript(matrix(c(1, 2, 3, 4), 2), TRUE))
  expect_refusal(core_noise_covariance(matrix(c(1, NA, 0, 1), 2), TRUE), "B", "finite")
  expect_refusal(core_noise_covariance(matrix(c(1, Inf, 0, 1), 2), FALSE), "B", "finite")
  expect_refusal(core_noise_covariance(1:4, TRUE), "B")
  expect_refusal(core_noise_covariance(diag(2), NA), "shared", "TRUE or FALSE")
})
