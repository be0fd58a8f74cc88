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
# entries NA: "none", "entries" (single entries, a first row's included),
# "rows" (whole rows, not the first).
case_paths <- function(model, noise, grid, missing, subjects, seed) {
  set.seed(seed)
  n <- length(model$mu)
  lapply(seq_len(subjects), function(s) {
    rows <- 25 + 5 * s
    times <- if (grid == "regular") 0.1 * (seq_len(rows) - 1) else cumsum(c(0.3 * s, runif(rows - 1, 0.01, 0.8)))
    x <- unclass(ou_euler(model$mu, model$A, model$B, grid = times, noise = noise, method = "exact"))
    y <- matrix(as.vector(x), rows, n) + matrix(rnorm(rows * n, sd = 0.2), rows, n)
    if (missing == "entries") y[c(2, 7, rows * n - 3, sample(rows * n, 4))] <- NA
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
  # A table of every combination is long: every n, noise, error, missing
  # pattern and start, each on one of the grids and subject counts.
  cases <- cases[seq(1, nrow(cases), by = 3), ]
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
