# The likelihood with measurement error and missing values, and the
# smoothed states, against a plain-R Kalman filter and Rauch-Tung-Striebel
# smoother written from the model alone: the state moves between two rows
# by Van Loan's transition over their interval (van_loan_halved(),
# helper-oracle.R), rows are the state plus N(0, R) error, and the
# textbook's update P = (I - K H) P, with solve() and determinant().

# The stationary covariance from the Kronecker form of A S + S A^T + Q = 0.
oracle_stationary <- function(A, Q) {
  n <- nrow(A)
  matrix(solve(kronecker(diag(n), A) + kronecker(A, diag(n)), -as.vector(Q)), n, n)
}

# paths: a list of list(values = rows x n with NA, times); start: "first",
# "stationary" or list(mean, cov).  list(loglik, mean = rows x n, cov = n x n
# x rows), the smoothed moments of every row, the paths one after the other.
oracle_kalman <- function(paths, mu, A, Q, R, start) {
  n <- length(mu)
  total <- 0
  means <- list()
  covs <- list()
  for (p in paths) {
    y <- p$values
    rows <- nrow(y)
    mf <- matrix(0, rows, n)
    Pf <- array(0, c(n, n, rows))
    mp <- mf
    Pp <- Pf
    Ms <- vector("list", rows)
    if (identical(start, "first")) {
      m <- y[1, ]
      P <- matrix(0, n, n)
    } else if (identical(start, "stationary")) {
      m <- mu
      P <- oracle_stationary(A, Q)
    } else {
      m <- start$mean
      P <- start$cov
    }
    for (i in seq_len(rows)) {
      if (i > 1) {
        step <- van_loan_halved(A, Q, p$times[i] - p$times[i - 1])
        Ms[[i]] <- step$M
        m <- mu + step$M %*% (m - mu)
        P <- step$M %*% P %*% t(step$M) + step$C
        mp[i, ] <- m
        Pp[, , i] <- P
      }
      seen <- which(!is.na(y[i, ]))
      if (length(seen) && !(i == 1 && identical(start, "first"))) {
        H <- diag(n)[seen, , drop = FALSE]
        S <- H %*% P %*% t(H) + R[seen, seen, drop = FALSE]
        v <- y[i, seen] - H %*% m
        total <- total - 0.5 * (length(seen) * log(2 * pi) + determinant(S)$modulus + sum(v * solve(S, v)))
        K <- P %*% t(H) %*% solve(S)
        m <- m + K %*% v
        P <- (diag(n) - K %*% H) %*% P
        P <- (P + t(P)) / 2
      }
      mf[i, ] <- m
      Pf[, , i] <- P
    }
    for (i in rev(seq_len(rows - 1))) {
      G <- Pf[, , i] %*% t(Ms[[i + 1]]) %*% solve(Pp[, , i + 1])
      mf[i, ] <- mf[i, ] + G %*% (mf[i + 1, ] - mp[i + 1, ])
      Pf[, , i] <- Pf[, , i] + G %*% (Pf[, , i + 1] - Pp[, , i + 1]) %*% t(G)
    }
    means <- c(means, list(mf))
    covs <- c(covs, list(Pf))
  }
  list(loglik = as.vector(total), mean = do.call(rbind, means),
       cov = array(unlist(covs), c(n, n, sum(vapply(paths, function(p) nrow(p$values), 1L)))))
}

kalman_models <- list(
  list(mu = 0.5, A = matrix(-1.3), B = matrix(0.7)),
  list(mu = c(1, -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2), B = matrix(c(0.5, 0.2, 0, 0.3), 2)),
  list(mu = c(0, 1, 2), A = matrix(c(-2, 0.5, 0, 0.3, -0.8, 0.2, 0.1, -0.4, -1.1), 3),
       B = matrix(c(0.6, 0.1, -0.2, 0, 0.4, 0.1, 0, 0, 0.3), 3))
)

model_noise <- function(model, noise) {
  if (noise == "shared") tcrossprod(model$B) else diag(rowSums(model$B^2), length(model$mu))
}

# The measurement error of a case as ou_loglik() takes it and as the
# oracle reads it.
case_error <- function(kind, n) {
  switch(kind,
    none = list(arg = NULL, R = matrix(0, n, n)),
    zero = list(arg = 0, R = matrix(0, n, n)),
    number = list(arg = 0.04, R = diag(0.04, n)),
    vector = list(arg = seq(0.02, 0.1, length.out = n), R = diag(seq(0.02, 0.1, length.out = n), n)),
    matrix = {
      V <- 0.05 * (diag(n) + 0.3 * (1 - diag(n)))
      list(arg = V, R = V)
    })
}

# Paths of an OU process observed with error on their own grids, some
# entries NA: "none", "entries" (single entries, the first row's last
# component among them: for n = 1 the whole first row), "rows" (whole
# rows, not the first).
case_paths <- function(model, noise, grid, missing, subjects, seed) {
  set.seed(seed)
  n <- length(model$mu)
  lapply(seq_len(subjects), function(s) {
    rows <- 25 + 5 * s
    times <- if (grid == "regular") 0.1 * (seq_len(rows) - 1) else cumsum(c(0.3 * s, runif(rows - 1, 0.01, 0.8)))
    x <- unclass(ou_euler(model$mu, model$A, model$B, grid = times, noise = noise, method = "exact"))
    y <- matrix(as.vector(x), rows, n) + matrix(rnorm(rows * n, sd = 0.2), rows, n)
    if (missing == "entries") y[c((n - 1) * rows + 1, 7, rows * n - 3, sample(rows * n, 4))] <- NA
    if (missing == "rows") y[c(3, 4, rows), ] <- NA
    list(values = y, times = times)
  })
}

paths_args <- function(paths) {
  if (length(paths) == 1) return(list(x = paths[[1]]$values, grid = paths[[1]]$times))
  list(x = lapply(paths, `[[`, "values"), grid = lapply(paths, `[[`, "times"))
}

test_that("the filter's likelihood and the smoother's moments are the plain-R Kalman filter's", {
  cases <- expand.grid(n = 1:3, noise = c("shared", "per-component"), error = c("number", "vector", "matrix"),
                       missing = c("none", "entries", "rows"), start = c("stationary", "given"),
                       grid = c("regular", "irregular"), subjects = 1:2, stringsAsFactors = FALSE)
  # Every fifth of the combinations: 5 is prime to every factor's number of
  # levels, so each level of each factor is among them.
  cases <- cases[seq(1, nrow(cases), by = 5), ]
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    model <- kalman_models[[case$n]]
    n <- case$n
    Q <- model_noise(model, case$noise)
    error <- case_error(case$error, n)
    paths <- case_paths(model, case$noise, case$grid, case$missing, case$subjects, seed = k)
    start <- if (case$start == "given") list(mean = model$mu + 0.3, cov = diag(0.5, n)) else case$start
    args <- c(paths_args(paths), list(mu = model$mu, A = model$A, B = model$B, noise = case$noise,
                                      error = error$arg, start = start))
    want <- oracle_kalman(paths, model$mu, model$A, Q, error$R, start)
    label <- paste(names(case), case, collapse = " ")
    expect_equal(do.call(ou_loglik, args), want$loglik, tolerance = 1e-9, label = label)
    smooth <- do.call(ou_smooth, args)
    expect_equal(unname(smooth$mean), want$mean, tolerance = 1e-9, label = label)
    expect_equal(unname(smooth$cov), want$cov, tolerance = 1e-9, label = label)
    expect_equal(smooth$time, unlist(lapply(paths, `[[`, "times")), label = label)
    expect_identical(smooth$loglik, do.call(ou_loglik, args), label = label)
  }
})

test_that("without error, a first row taken as the state, the filter is the exact likelihood", {
  for (n in 1:3) {
    model <- kalman_models[[n]]
    for (noise in c("shared", "per-component")) {
      paths <- case_paths(model, noise, "irregular", "none", 2, seed = 10 * n)
      x <- lapply(paths, `[[`, "values")
      grid <- lapply(paths, `[[`, "times")
      exact <- ou_loglik(x, model$mu, model$A, model$B, noise = noise, grid = grid)
      # Today's code path, the same bits, for every way of saying "no error".
      for (error in list(NULL, 0, double(n), matrix(0, n, n)))
        for (start in list(NULL, "first"))
          if (!is.null(error) || !is.null(start))
            expect_identical(ou_loglik(x, model$mu, model$A, model$B, noise = noise, grid = grid, error = error,
                                       start = start), exact)
      # A whole row missing: the filter predicts over both intervals, the
      # exact likelihood of the other rows; single entries: the oracle's.
      gone <- x
      gone[[1]][5, ] <- NA
      gone[[2]][c(2, 9), ] <- NA
      kept <- list(x[[1]][-5, , drop = FALSE], x[[2]][-c(2, 9), , drop = FALSE])
      expect_equal(ou_loglik(gone, model$mu, model$A, model$B, noise = noise, grid = grid, error = 0),
                   ou_loglik(kept, model$mu, model$A, model$B, noise = noise,
                             grid = list(grid[[1]][-5], grid[[2]][-c(2, 9)])), tolerance = 1e-9)
      some <- x
      some[[1]][c(3, 8), 1] <- NA
      some[[2]][nrow(some[[2]]), n] <- NA
      want <- oracle_kalman(lapply(1:2, function(s) list(values = some[[s]], times = grid[[s]])), model$mu, model$A,
                            model_noise(model, noise), matrix(0, n, n), "first")
      expect_equal(ou_loglik(some, model$mu, model$A, model$B, noise = noise, grid = grid, start = "first"),
                   want$loglik, tolerance = 1e-9)
      smooth <- ou_smooth(some, model$mu, model$A, model$B, noise = noise, grid = grid, start = "first")
      expect_equal(unname(smooth$mean), want$mean, tolerance = 1e-9)
      expect_equal(unname(smooth$cov), want$cov, tolerance = 1e-9)
    }
  }
})

test_that("the stationary start is the solution of A S + S A^T + Q = 0", {
  stiff <- matrix(c(-500, 1, 0, -0.01), 2)
  sheared <- matrix(c(-0.1, 30, 0, -0.1), 2)  # far from normal: expm(A t) grows before it decays
  Q <- matrix(c(0.3, 0.1, 0.1, 0.2), 2)
  for (A in list(kalman_models[[2]]$A, stiff, sheared, -diag(2)))
    expect_equal(stationary_covariance(A, Q, NULL), oracle_stationary(A, Q), tolerance = 1e-10)
  m <- kalman_models[[3]]
  Q3 <- tcrossprod(m$B)
  expect_equal(stationary_covariance(m$A, Q3, NULL), oracle_stationary(m$A, Q3), tolerance = 1e-10)
})

test_that("subjects are independent: their sum, on any number of threads", {
  m <- kalman_models[[2]]
  set.seed(3)
  paths <- lapply(1:40, function(s) {
    times <- cumsum(runif(12 + s %% 5, 0.05, 1))
    y <- matrix(as.vector(unclass(ou_euler(m$mu, m$A, m$B, grid = times, noise = "shared", method = "exact"))),
                length(times)) + rnorm(2 * length(times), sd = 0.1)
    y[sample(length(y), 3)] <- NA
    list(values = y, times = times)
  })
  x <- lapply(paths, `[[`, "values")
  grid <- lapply(paths, `[[`, "times")
  one <- ou_loglik(x, m$mu, m$A, m$B, grid = grid, error = 0.01, threads = 1)
  each <- vapply(paths, function(p) ou_loglik(p$values, m$mu, m$A, m$B, grid = p$times, error = 0.01), 0)
  expect_equal(one, sum(each), tolerance = 1e-12)
  smooth <- ou_smooth(x, m$mu, m$A, m$B, grid = grid, error = 0.01, threads = 1)
  for (threads in c(2, 3)) {
    expect_identical(ou_loglik(x, m$mu, m$A, m$B, grid = grid, error = 0.01, threads = threads), one)
    expect_identical(ou_smooth(x, m$mu, m$A, m$B, grid = grid, error = 0.01, threads = threads), smooth)
  }
  expect_identical(smooth$subject, rep(seq_along(paths), vapply(paths, function(p) nrow(p$values), 1L)))
})

test_that("the smoother's print() and long data frame", {
  m <- kalman_models[[2]]
  paths <- case_paths(m, "shared", "irregular", "entries", 2, seed = 5)
  smooth <- ou_smooth(lapply(paths, `[[`, "values"), m$mu, m$A, m$B, grid = lapply(paths, `[[`, "times"),
                      error = 0.04)
  expect_s3_class(smooth, "ou_smooth")
  rows <- length(smooth$time)
  frame <- as.data.frame(smooth, level = 0.9)
  expect_identical(names(frame), c("subject", "time", "component", "mean", "sd", "lower", "upper"))
  expect_identical(nrow(frame), 2L * rows)
  expect_equal(frame$mean, as.vector(smooth$mean))
  expect_equal(frame$sd, sqrt(c(smooth$cov[1, 1, ], smooth$cov[2, 2, ])))
  expect_equal(frame$upper - frame$mean, qnorm(0.95) * frame$sd)
  expect_output(print(smooth), "Smoothed states of 2 components at 65 times of 2 subjects")
  single <- ou_smooth(paths[[1]]$values[, 1], m$mu[1], m$A[1, 1], m$B[1, 1], grid = paths[[1]]$times, error = 0.1)
  expect_identical(names(as.data.frame(single)), c("time", "component", "mean", "sd", "lower", "upper"))
})

test_that("error and start are refused, naming them, when they are not a law", {
  m <- kalman_models[[2]]
  x <- matrix(rnorm(20), 10)
  x[3, 2] <- NA
  first_gone <- replace(x, 1, NA)
  unstable <- matrix(c(0.1, 0, 0, -1), 2)
  cases <- list(
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, error = "a")), "error", "a variance, a vector of 2 variances"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, error = 1:3)), "error", "2 x 2 covariance matrix"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, error = diag(3))), "error", "2 x 2 covariance matrix"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, error = -1)), "error", "must not be negative"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, error = NA_real_)), "error", "finite"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, error = matrix(c(1, 0.5, 0, 1), 2))), "error", "symmetric"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, error = matrix(c(1, 2, 2, 1), 2))), "error",
         "positive semidefinite"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, error = 0.1, start = "first")), "start", "needs 'error' = 0"),
    list(quote(ou_loglik(first_gone, m$mu, m$A, m$B, dt = 1, start = "first")), "start", "needs it complete"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, start = "both")), "start", "must be one of"),
    list(quote(ou_loglik(x, m$mu, unstable, m$B, dt = 1, start = "stationary")), "A", "must be stable"),
    list(quote(ou_loglik(x, m$mu, unstable, m$B, dt = 1, error = 0.1)), "start", "give 'start'"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, start = list(mean = 1, cov = diag(2)))), "start",
         "'start$mean' must be 2 finite numbers"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, start = list(mean = 1:2, cov = -diag(2)))), "start",
         "positive semidefinite"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, start = list(mean = 1:2))), "start", "list(mean =, cov ="),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, start = list(mean = 1:2, cov = diag(2) * 0))), "start",
         "singular"),
    list(quote(ou_loglik(replace(x, 4, Inf), m$mu, m$A, m$B, dt = 1, error = 0.1)), "x", "row 4 holds Inf"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1)), "x", "row 3 holds NA"),
    list(quote(ou_loglik(list(x, x), m$mu, m$A, m$B, grid = list(1:10), error = 0.1)), "grid",
         "a grid for each of the 2 paths"),
    list(quote(ou_smooth(x, m$mu, m$A, m$B, dt = 1, error = "a")), "error", "a variance")
  )
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]])
})

test_that("the filter's likelihood is KFAS's on the same transitions", {
  skip_if_not_installed("KFAS")
  SSMcustom <- KFAS::SSMcustom
  for (n in 1:3) {
    model <- kalman_models[[n]]
    paths <- case_paths(model, "shared", "irregular", "entries", 1, seed = 20 + n)
    y <- paths[[1]]$values
    times <- paths[[1]]$times
    Q <- tcrossprod(model$B)
    R <- case_error("matrix", n)$R
    rows <- nrow(y)
    # The state is X - mu; row i's transition, in KFAS's timing, is
    # T[, , i] from row i to row i + 1.
    Tt <- array(0, c(n, n, rows))
    Qt <- array(0, c(n, n, rows))
    for (i in seq_len(rows - 1)) {
      step <- van_loan_halved(model$A, Q, times[i + 1] - times[i])
      Tt[, , i] <- step$M
      Qt[, , i] <- step$C
    }
    for (start in list("stationary", list(mean = model$mu - 0.2, cov = diag(0.3, n)))) {
      law <- if (identical(start, "stationary")) list(mean = model$mu, cov = oracle_stationary(model$A, Q)) else start
      # SSModel() finds SSMcustom() by its bare name in the formula, and
      # evaluates it among names of its own (n among them): every matrix is
      # named apart.
      kfas_identity <- diag(n)
      kfas_a1 <- law$mean - model$mu
      kfas_P1 <- law$cov
      kfas_diffuse <- matrix(0, n, n)
      ssm <- KFAS::SSModel(sweep(y, 2, model$mu) ~ -1 + SSMcustom(Z = kfas_identity, T = Tt,
                                                                          R = kfas_identity, Q = Qt, a1 = kfas_a1,
                                                                          P1 = kfas_P1, P1inf = kfas_diffuse),
                           H = R)
      got <- ou_loglik(y, model$mu, model$A, model$B, noise = "shared", grid = times, error = R, start = start)
      expect_equal(got, as.numeric(logLik(ssm)), tolerance = 1e-9, label = paste("n =", n))
    }
  }
})

test_that("a subject of one row is its observation's density under the start law", {
  m <- kalman_models[[2]]
  y <- matrix(c(0.3, NA), 1)
  law <- list(mean = c(0.1, 0.2), cov = matrix(c(0.5, 0.1, 0.1, 0.4), 2))
  expect_equal(ou_loglik(y, m$mu, m$A, m$B, dt = 1, error = 0.2, start = law),
               dnorm(0.3, 0.1, sqrt(0.7), log = TRUE), tolerance = 1e-14)
  both <- ou_loglik(list(y, matrix(c(1, 2), 1)), m$mu, m$A, m$B, dt = 1, error = 0.2, start = law)
  expect_equal(both, dnorm(0.3, 0.1, sqrt(0.7), log = TRUE) +
                 oracle_kalman(list(list(values = matrix(c(1, 2), 1), times = 0)), m$mu, m$A, tcrossprod(m$B),
                               diag(0.2, 2), law)$loglik, tolerance = 1e-12)
})

test_that("the compiled filter refuses hostile arguments", {
  skip_if_not_installed("callr")
  outcomes <- callr::r(function() {
    call <- function(x = matrix(c(1, NA, 3, 4, 5, 6), 3), steps = c(0L, 1L, 1L), mu = c(0, 0), D = -diag(2) / 2,
                     C = diag(2), R = diag(2), mean0 = c(0, 0), cov0 = diag(2), smooth = FALSE, threads = 1L) {
      tryCatch({ pathwick:::core_kalman(x, steps, mu, D, C, R, mean0, cov0, smooth, threads); "ran" },
               pathwick_error = function(e) e$argument)
    }
    c(call(), call(smooth = TRUE), call(x = 1:6), call(x = matrix(Inf, 3, 2)), call(steps = c(0L, 2L, 1L)),
      call(steps = c(1L, 1L, 1L)), call(steps = 0:1), call(mu = 0), call(D = 1), call(C = double()),
      call(R = 1), call(mean0 = c(0, NA)), call(cov0 = 1), call(smooth = NA), call(threads = 0L),
      call(mean0 = NULL, x = matrix(c(NA, 2, 3, 4, 5, 6), 3)), call(mean0 = NULL), call(D = double(), C = double(),
      steps = c(0L, 0L, 0L)), call(cov0 = -diag(2)))
  })
  expect_identical(outcomes, c("ran", "ran", "x", "x", "steps", "steps", "steps", "mu", "D", "C", "R", "mean0",
                               "cov0", "smooth", "threads", "x", "ran", "ran", "ran"))
})

test_that("the smoother at times of no observation is the filter's over rows of NA", {
  m <- kalman_models[[3]]
  paths <- case_paths(m, "per-component", "irregular", "entries", 2, seed = 31)
  x <- lapply(paths, `[[`, "values")
  grid <- lapply(paths, `[[`, "times")
  at <- list(c(grid[[1]][3] + 0.01, grid[[1]][10], max(grid[[1]]) + 0.5), grid[[2]][5] - 0.02)
  law <- list(mean = m$mu, cov = diag(0.2, 3))
  got <- ou_smooth(x, m$mu, m$A, m$B, noise = "per-component", grid = grid, error = 0.05, start = law, at = at)
  # The oracle's data: each subject's rows with rows of NA at its new times.
  padded <- lapply(1:2, function(s) {
    extra <- setdiff(at[[s]], grid[[s]])
    times <- c(grid[[s]], extra)
    values <- rbind(x[[s]], matrix(NA, length(extra), 3))
    list(values = values[order(times), , drop = FALSE], times = sort(times))
  })
  want <- oracle_kalman(padded, m$mu, m$A, model_noise(m, "per-component"), diag(0.05, 3), law)
  expect_equal(got$time, unlist(lapply(padded, `[[`, "times")))
  expect_equal(unname(got$mean), want$mean, tolerance = 1e-9)
  expect_equal(unname(got$cov), want$cov, tolerance = 1e-9)
  expect_equal(got$loglik, ou_loglik(x, m$mu, m$A, m$B, noise = "per-component", grid = grid, error = 0.05,
                                     start = law), tolerance = 1e-12)
  expect_identical(sum(!got$observed), 3L)
  expect_identical(as.data.frame(got)$observed, rep(got$observed, 3))
  expect_refusal(ou_smooth(x, m$mu, m$A, m$B, grid = grid, error = 0.05, at = list(grid[[1]][2], min(grid[[2]]) - 0.1)), "at",
                 "precedes the first observation of subject 2")
  expect_refusal(ou_smooth(x, m$mu, m$A, m$B, grid = grid, error = 0.05, at = list(1)), "at", "each of the 2 subjects")
  expect_refusal(ou_smooth(x, m$mu, m$A, m$B, grid = grid, error = 0.05, at = NA), "at", "finite times")
})

# The compiled filter (src/kalman.cpp) transcribed in plain R, operation
# for operation, on the transcribed transitions (transition_transcript(),
# helper-oracle.R): R rounds every product and every sum, as the compiled
# code does with rounded(), so this is its value wherever it runs.
filter_transcript <- function(paths, mu, A, Q, R, start) {
  n <- length(mu)
  symmetrize <- function(P) {
    S <- 0.5 * (P + t(P))
    diag(S) <- diag(P)
    S
  }
  cholesky <- function(S) {
    p <- nrow(S)
    L <- matrix(0, p, p)
    inv <- double(p)
    half <- 0
    for (j in seq_len(p)) {
      s <- S[j, j]
      for (l in seq_len(j - 1)) s <- s - L[j, l] * L[j, l]
      L[j, j] <- sqrt(s)
      inv[j] <- 1 / L[j, j]
      half <- half + log(L[j, j])
      for (r in seq_len(p - j) + j) {
        v <- S[r, j]
        for (l in seq_len(j - 1)) v <- v - L[r, l] * L[j, l]
        L[r, j] <- v / L[j, j]
      }
    }
    list(L = L, inv = inv, logdet = 2 * half)
  }
  forward <- function(f, b) {
    for (j in seq_along(b)) {
      s <- b[j]
      for (l in seq_len(j - 1)) s <- s - f$L[j, l] * b[l]
      b[j] <- s * f$inv[j]
    }
    b
  }
  backward <- function(f, b) {
    p <- length(b)
    for (j in rev(seq_len(p))) {
      s <- b[j]
      for (l in seq_len(p - j) + j) s <- s - f$L[l, j] * b[l]
      b[j] <- s * f$inv[j]
    }
    b
  }
  update <- function(y, m, P, loglik) {
    o <- which(!is.na(y))
    p <- length(o)
    if (p == 0) return(list(m = m, P = P, loglik = loglik))
    v <- y[o] - m[o]
    f <- cholesky(P[o, o, drop = FALSE] + R[o, o, drop = FALSE])
    z <- forward(f, v)
    quadratic <- 0
    for (a in seq_len(p)) quadratic <- quadratic + z[a] * z[a]
    loglik <- loglik - 0.5 * (quadratic + f$logdet + p * 0x1.d67f1c864beb5p+0)
    Kt <- matrix(0, p, n)
    for (c in seq_len(n)) Kt[, c] <- backward(f, forward(f, P[o, c]))
    for (c in seq_len(n)) {
      x <- m[c]
      for (a in seq_len(p)) x <- x + Kt[a, c] * v[a]
      m[c] <- x
    }
    Phi <- diag(n)
    for (a in seq_len(p)) Phi[, o[a]] <- Phi[, o[a]] - Kt[a, ]
    P <- ordered_product(ordered_product(Phi, P), t(Phi))
    T2 <- matrix(0, n, p)
    for (b in seq_len(p)) for (c in seq_len(n)) {
      x <- 0
      for (a in seq_len(p)) x <- x + Kt[a, c] * R[o[a], o[b]]
      T2[c, b] <- x
    }
    for (c in seq_len(n)) for (r in seq_len(n)) {
      x <- 0
      for (b in seq_len(p)) x <- x + T2[r, b] * Kt[b, c]
      P[r, c] <- P[r, c] + x
    }
    list(m = m, P = symmetrize(P), loglik = loglik)
  }
  total <- 0
  for (path in paths) {
    y <- path$values
    state <- if (is.null(start)) list(m = y[1, ], P = matrix(0, n, n), loglik = 0)
             else update(y[1, ], start$mean, start$cov, 0)
    for (i in seq_len(nrow(y))[-1]) {
      step <- transition_transcript(A, Q, path$times[i] - path$times[i - 1])
      m <- state$m
      d <- m - mu
      for (r in seq_len(n)) {
        x <- m[r]
        for (l in seq_len(n)) x <- x + step$D[r, l] * d[l]
        m[r] <- x
      }
      M <- step$D
      diag(M) <- diag(M) + 1
      P <- symmetrize(ordered_product(ordered_product(M, state$P), t(M)) + step$C)
      state <- update(y[i, ], m, P, state$loglik)
    }
    total <- total + state$loglik
  }
  total
}

test_that("the filter's likelihood is its plain-R transcription, bit for bit", {
  # So the same bits under any BLAS, compiler or contraction into fused
  # multiply-adds.  Every interval its own transition; B B^T summed column
  # by column, as noise_covariance() does.
  for (n in 1:3) {
    model <- kalman_models[[n]]
    Q <- Reduce(`+`, lapply(seq_len(n), function(k) outer(model$B[, k], model$B[, k])))
    paths <- case_paths(model, "shared", "irregular", "entries", 2, seed = 40 + n)
    x <- lapply(paths, `[[`, "values")
    grid <- lapply(paths, `[[`, "times")
    V <- case_error("matrix", n)$R
    law <- list(mean = model$mu + 0.1, cov = diag(0.4, n))
    expect_identical(ou_loglik(x, model$mu, model$A, model$B, noise = "shared", grid = grid, error = V, start = law),
                     filter_transcript(paths, model$mu, model$A, Q, V, law), label = paste("n =", n))
    complete_first <- lapply(x, function(y) { y[1, ] <- seq_len(n); y })
    expect_identical(ou_loglik(complete_first, model$mu, model$A, model$B, noise = "shared", grid = grid,
                               start = "first"),
                     filter_transcript(lapply(1:2, function(s) list(values = complete_first[[s]], times = grid[[s]])),
                                       model$mu, model$A, Q, matrix(0, n, n), NULL), label = paste("n =", n, "first"))
  }
})

test_that("the filter's kernels of a fixed size and of any size give the transcription's bits, on rows of every count observed", {
  # n = 1, 2, 3 run kernels of their own size (the whole row observed) and
  # the kernel of any size (part of it); n = 4 runs the latter alone.
  four <- list(mu = c(0.5, -1, 0, 2), A = -diag(c(1.2, 0.8, 1.5, 0.6)) + 0.1 * (row(diag(4)) < col(diag(4))),
               B = diag(c(0.5, 0.3, 0.4, 0.6)) + 0.05)
  for (model in c(kalman_models, list(four))) {
    n <- length(model$mu)
    Q <- Reduce(`+`, lapply(seq_len(n), function(k) outer(model$B[, k], model$B[, k])))
    paths <- case_paths(model, "shared", "irregular", "entries", 2, seed = 60 + n)
    # Rows with every count of components observed, none to all.
    for (p in seq_along(paths)) for (seen in 0:n) paths[[p]]$values[10 + seen, ] <- replace(rep(NA, n), seq_len(seen), 0.3)
    x <- lapply(paths, `[[`, "values")
    grid <- lapply(paths, `[[`, "times")
    V <- case_error("matrix", n)$R
    law <- list(mean = model$mu - 0.2, cov = diag(0.3, n))
    expect_identical(ou_loglik(x, model$mu, model$A, model$B, noise = "shared", grid = grid, error = V, start = law),
                     filter_transcript(paths, model$mu, model$A, Q, V, law), label = paste("n =", n))
  }
})

test_that("transitions too many for the caches, gathered row by row before the filter, give the same bits", {
  # The same transitions, once as few and once scattered among many unused
  # ones (more than the caches hold, so that the entry point gathers each
  # row's): the filter, the smoother, the filter's moments and paths drawn
  # given the data must not tell them apart.
  for (n in 1:3) {
    model <- kalman_models[[n]]
    paths <- case_paths(model, "shared", "irregular", "entries", 2, seed = 80 + n)
    x <- do.call(rbind, lapply(paths, `[[`, "values"))
    intervals <- unlist(lapply(paths, function(p) diff(p$times)))
    few <- pathwick:::core_transitions(model$A, tcrossprod(model$B), intervals)
    rows <- nrow(x)
    steps <- c(0L, seq_len(nrow(paths[[1]]$values) - 1))
    steps <- c(steps, 0L, length(steps) - 1L + seq_len(nrow(paths[[2]]$values) - 1))
    many <- 2^17 %/% n^2 + 10
    at <- sample(many, length(intervals))
    spread <- function(a) {
      out <- array(rep(a[, , 1], many), c(n, n, many))
      out[, , at] <- a
      out
    }
    D <- spread(few$D)
    C <- spread(few$C)
    R <- diag(0.04, n)
    S <- pathwick:::core_stationary(model$A, tcrossprod(model$B))$C
    normals <- stats::rnorm(rows * n * 2)
    run <- function(steps, D, C, smooth, normals = NULL)
      pathwick:::core_kalman(x, steps, model$mu, D, C, R, model$mu, S, smooth, 1L, normals)
    spread_steps <- steps
    spread_steps[steps > 0] <- at[steps[steps > 0]]
    for (smooth in list(FALSE, TRUE, 2L))
      expect_identical(run(spread_steps, D, C, smooth), run(steps, few$D, few$C, smooth),
                       label = paste("n =", n, "smooth =", smooth))
    expect_identical(run(spread_steps, D, C, FALSE, normals), run(steps, few$D, few$C, FALSE, normals),
                     label = paste("n =", n, "paths"))
  }
})

test_that("the filter on a transition for each row, made as it goes or beforehand, gives the groups' bits", {
  # Paths on their own irregular grids with a few intervals repeated (groups
  # of two and more among intervals of their own), models of real and of
  # complex eigenvalues and one whose decomposition is refused (a defective
  # A: the series), on one thread and on two.  The filter reading the
  # groups' transitions by each row's group is the reference.
  models <- c(kalman_models, list(list(mu = c(0, 1), A = matrix(c(-1, 1, 0, -1), 2), B = diag(c(0.5, 0.4)))))
  for (m in seq_along(models)) {
    model <- models[[m]]
    n <- length(model$mu)
    paths <- case_paths(model, "shared", "irregular", "entries", 3, seed = 90 + m)
    repeated <- paths[[2]]$times
    repeated[8:12] <- repeated[7] + cumsum(rep(diff(repeated[6:7]), 5))
    paths[[2]]$times <- c(repeated[1:12], repeated[13:length(repeated)] - repeated[13] + repeated[12] + 0.05)
    args <- paths_args(paths)
    Q <- tcrossprod(model$B)
    data <- pathwick:::observed_paths(args$x, "shared", list(grid = args$grid), 1L, NULL, missing = TRUE)
    expect_false(is.null(data$by_row), label = paste("model", m))
    expect_lt(length(data$intervals), length(data$by_row$intervals))
    expect_identical(data$by_row$intervals, data$intervals[data$steps])
    expect_identical(data$by_row$steps, replace(cumsum(data$steps > 0), data$steps == 0, 0L))
    groups <- pathwick:::core_transitions(model$A, Q, data$intervals)
    start <- list(mean = model$mu + 0.1, cov = diag(0.3, n))
    reference <- pathwick:::core_kalman(data$values, data$steps, model$mu, groups$D, groups$C, diag(0.04, n),
                                        start$mean, start$cov, FALSE, 1L)
    rows <- pathwick:::core_transitions(model$A, Q, data$by_row$intervals)
    beforehand <- pathwick:::core_kalman(data$values, data$by_row$steps, model$mu, rows$D, rows$C, diag(0.04, n),
                                         start$mean, start$cov, FALSE, 1L)
    expect_identical(beforehand, reference, label = paste("model", m, "beforehand"))
    for (threads in 1:2) {
      made <- pathwick:::core_kalman(data$values, data$by_row$steps, model$mu, double(), double(), diag(0.04, n),
                                     start$mean, start$cov, FALSE, threads,
                                     drift = list(model$A, Q, data$by_row$intervals))
      expect_identical(made, reference, label = paste("model", m, "made, threads", threads))
      expect_identical(ou_loglik(args$x, model$mu, model$A, model$B, noise = "shared", grid = args$grid,
                                 error = 0.04, start = start, threads = threads),
                       reference$loglik, label = paste("model", m, "ou_loglik, threads", threads))
    }
    # The smoother reads the transitions of each row, in order.
    model_run <- list(mu = model$mu, A = model$A, Q = Q, data = data, R = diag(0.04, n),
                      start = c(list(kind = "given"), start))
    grouped <- replace(model_run, "data", list(replace(data, "by_row", list(NULL))))
    for (smooth in list(TRUE, 2L))
      expect_identical(pathwick:::kalman_run(model_run, smooth, NULL), pathwick:::kalman_run(grouped, smooth, NULL),
                       label = paste("model", m, "smooth", smooth))
  }
})

test_that("a transition made as the filter goes is refused naming A where it leaves the range of doubles", {
  set.seed(7)
  times <- cumsum(runif(40, 0.5, 1))
  x <- matrix(rnorm(80), 40)
  A <- matrix(c(800, 0, 0, 700), 2)
  start <- list(mean = c(0, 0), cov = diag(2))
  expect_refusal(ou_loglik(x, c(0, 0), A, diag(2), grid = times, error = 0.1, start = start), "A",
                 sprintf("'A': the transition over an interval of %g grows beyond the range of doubles",
                         max(diff(times))), whole = TRUE)
  # Beyond the range only after a covariance stopped the subject: the
  # transition is still what is refused, as when they are made beforehand.
  data <- pathwick:::observed_paths(x, "shared", list(grid = times), 1L, NULL, missing = TRUE)
  late <- c(data$by_row$intervals[1:5], 10)
  expect_refusal(pathwick:::call_core(pathwick:::core_kalman(x[1:7, ], c(0L, 1:6), c(0, 0), double(), double(),
                                                             matrix(0, 2, 2), c(0, 0), matrix(0, 2, 2), FALSE, 1L,
                                                             drift = list(matrix(c(-1, 0, 0, 1.1), 2), diag(2),
                                                                          replace(late, 6, 700))), NULL),
                 "A", "the transition over an interval of 700 grows beyond the range of doubles")
  expect_refusal(pathwick:::exact_transitions(A, diag(2), diff(times), NULL), "A",
                 "the transition over an interval of")
})

test_that("the compiled filter refuses hostile transitions to make, and infinite data, naming them", {
  x <- matrix(c(1, NA, 3, 4, 5, 6), 3)
  run <- function(..., drift = list(-diag(2), diag(2), c(0.5, 1)), D = double(), smooth = FALSE, normals = NULL)
    pathwick:::call_core(pathwick:::core_kalman(x, c(0L, 1L, 2L), c(0, 0), D, D, diag(2), c(0, 0), diag(2),
                                                smooth, 1L, normals, drift), NULL)
  expect_type(run()$loglik, "double")
  expect_identical(run()$loglik, pathwick:::call_core(pathwick:::core_kalman(
    x, c(0L, 1L, 2L), c(0, 0), pathwick:::core_transitions(-diag(2), diag(2), c(0.5, 1))$D,
    pathwick:::core_transitions(-diag(2), diag(2), c(0.5, 1))$C, diag(2), c(0, 0), diag(2), FALSE, 1L), NULL)$loglik)
  cases <- list(
    list(list(drift = list(-diag(2), diag(2))), "drift", "'drift' must be list(A, Q, intervals)"),
    list(list(drift = list(-diag(3), diag(3), c(0.5, 1))), "drift", "A must be n x n"),
    list(list(drift = list(-diag(2), matrix(c(1, 0.1, 0, 1), 2), c(0.5, 1))), "Q", "'Q' must be symmetric"),
    list(list(drift = list(-diag(2), diag(2), c(0.5, -1))), "drift", "finite and not negative"),
    list(list(drift = list(-diag(2), diag(2), c(0.5, 1)), D = -diag(2)), "D", "'D' must be empty"),
    list(list(smooth = TRUE), "drift", "the filter's likelihood alone"),
    list(list(drift = list(-diag(2), diag(2), 0.5)), "steps", "an interval from 1 to 1"))
  for (case in cases) expect_refusal(do.call(run, case[[1]]), case[[2]], case[[3]], info = case[[3]])
  # Infinities are refused, NaN (missing) is not; a D or C not finite is refused.
  kalman <- function(x, D = -diag(2) / 2)
    pathwick:::call_core(pathwick:::core_kalman(x, c(0L, 1L, 1L), c(0, 0), D, diag(2), diag(2), c(0, 0), diag(2),
                                                FALSE, 1L), NULL)
  expect_refusal(kalman(replace(x, 4, -Inf)), "x", "'x' must be finite or NA")
  expect_type(kalman(replace(x, 4, NaN))$loglik, "double")
  expect_refusal(kalman(x, D = replace(-diag(2) / 2, 3, NaN)), "D", "'D' must be finite")
  expect_refusal(kalman(x, D = replace(-diag(2) / 2, 2, Inf)), "D", "'D' must be finite")
})

test_that("the filter of nine components, whose products go two rows at a time, is its transcription's", {
  # From eight components on, the products take two entries of a column at
  # a time and four terms of their sums (src/matrix.h), a b and a b^T; nine
  # leaves an odd row and an odd term over.  (The order of each sum is held
  # bit for bit by the transitions of test-transition.R, whose entries show
  # an ulp that a log-likelihood's sum absorbs.)
  set.seed(91)
  n <- 9
  model <- list(mu = seq(-1, 1, length.out = n), A = -diag(seq(0.6, 1.8, length.out = n)) +
                  matrix(rnorm(n * n, sd = 0.08), n), B = diag(0.4, n) + matrix(rnorm(n * n, sd = 0.05), n))
  Q <- Reduce(`+`, lapply(seq_len(n), function(k) outer(model$B[, k], model$B[, k])))
  paths <- case_paths(model, "shared", "irregular", "entries", 1, seed = 92)
  V <- case_error("matrix", n)$R
  law <- list(mean = model$mu + 0.1, cov = diag(0.4, n))
  expect_identical(ou_loglik(paths[[1]]$values, model$mu, model$A, model$B, noise = "shared",
                             grid = paths[[1]]$times, error = V, start = law),
                   filter_transcript(paths, model$mu, model$A, Q, V, law))
})
