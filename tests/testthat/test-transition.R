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
  # The bits of 0.4.0, computed by the plain-R transcriptions (the
  # transition, the factor, and engine_oracle() on them), not by the
  # compiled code; a change in the transition's arithmetic, the factor's
  # pivots or the exact method's draws shows here.
  local_rng_kind()
  RNGkind("Mersenne-Twister", "Inversion")
  A <- matrix(c(-1, 0.5, 0.2, -2), 2)
  B <- matrix(c(1, 0.3, 0, 0.8), 2)
  step <- core_exact_steps(A, tcrossprod(B), 0.25)
  expect_identical(sprintf("%a", c(step$D, step$C, step$L)), c(
    "-0x1.c06b82d4b1412p-3", "0x1.612d2c22312fap-4", "0x1.1a8a89b4f4262p-5", "-0x1.90cc577b71385p-2",
    "0x1.98ec2e11633b8p-3", "0x1.0e586b1c01e66p-4", "0x1.0e586b1c01e66p-4", "0x1.f261118a895d8p-4",
    "0x1.8383f2ea11185p-3", "0x1.6530c601525d7p-2", "0x1.9e84f57a7bc61p-2", "0x0p+0"
  ))
  set.seed(42)
  x <- ou_euler(c(0, 1), A, B, x0 = c(1, 2), dt = 0.25, nTimes = 3, noise = "shared", method = "exact")
  expect_identical(sprintf("%a", as.vector(x)), c(
    "0x1p+0", "0x1.b154e0a149b5cp-1", "0x1.06c190aa1f8b2p+0", "0x1p+1", "0x1.16260e781284ep+1", "0x1.e9de385dd7c26p+0"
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
