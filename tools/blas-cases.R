# Exact-method paths and log-likelihoods on a table of cases, saved to the
# file named by the first argument: tools/check-blas.sh runs this under two
# BLAS and compares the files.  Paths of n = 2, 3, 5 and 9 components, both
# noises, on a regular and an irregular grid, with B of full rank, with a
# zero row (a component without noise) and of rank one; the log-likelihood
# of each path of full-rank noise under the model that made it, and with
# measurement error and entries missing, by the Kalman filter, with the
# smoothed states.
suppressPackageStartupMessages(library(pathwick))
out <- commandArgs(trailingOnly = TRUE)[1]
cases <- expand.grid(n = c(2, 3, 5, 9), noise = c("shared", "per-component"), grid = c("regular", "irregular"),
                     B = c("full", "zero row", "rank one"), stringsAsFactors = FALSE)
results <- lapply(seq_len(nrow(cases)), function(k) {
  case <- cases[k, ]
  n <- case$n
  set.seed(k)
  A <- matrix(rnorm(n * n), n) / sqrt(n) - diag(n)
  B <- switch(case$B, full = matrix(rnorm(n * n), n), "zero row" = {
    B <- matrix(rnorm(n * n), n)
    B[2, ] <- 0
    B
  }, "rank one" = outer(rnorm(n), rnorm(n)))
  mu <- rnorm(n)
  time <- if (case$grid == "regular") list(dt = 0.1, nTimes = 40) else list(grid = cumsum(c(0, runif(39, 0.01, 0.5))))
  paths <- do.call(ou_paths, c(list(mu, A, B, x0 = mu + 1, nPaths = 3, noise = case$noise, method = "exact",
                                    threads = 1), time))
  loglik <- if (case$B == "full") ou_loglik(paths, mu, A, B, noise = case$noise)
  filtered <- if (case$B == "full") {
    y <- unclass(paths)[, , , drop = TRUE]
    y[seq(3, length(y), by = 7)] <- NA
    axis <- if (case$grid == "regular") list(dt = 0.1) else list(grid = time$grid)
    args <- c(list(y, mu, A, B, noise = case$noise, error = seq(0.01, 0.1, length.out = n),
                   start = list(mean = mu, cov = diag(n))), axis)
    list(loglik = do.call(ou_loglik, args), smooth = do.call(ou_smooth, args)[c("mean", "cov")])
  }
  list(case = case, paths = unclass(paths)[, , , drop = TRUE], loglik = loglik, filtered = filtered)
})
saveRDS(list(blas = extSoftVersion()[["BLAS"]], results = results), out)
