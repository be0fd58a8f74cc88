# How well ou_fit() estimates, against the truth and against a peer.
#
# For n = 1, 2, 3, on equally spaced and on unequally spaced observations,
# simulates paths by the exact method with known parameters, fits each, and
# reports the bias of each parameter (in standard errors and absolutely),
# the coverage of the 95% Wald intervals (confint()), and the time a fit
# takes.  Then, in one dimension, compares the estimates and times with
# Sim.DiffProc's fitsde(), a maximum-likelihood estimator of SDEs whose
# "ozaki" and "shoji" pseudo-likelihoods are exact for a linear drift, on
# the same data.
#
#   Rscript bench/validate-fit.R [--reps=300] [--steps=1000] [--cores=8] [--peer=TRUE]
#
# Sim.DiffProc is installed (only) into the first library of .libPaths() if
# it is missing and --peer is TRUE; it is never a dependency of pathwick.
suppressPackageStartupMessages(library(pathwick))

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) type.convert(sub("^[^=]*=", "", hit[1]), as.is = TRUE) else default
}
reps <- option("reps", 300)
steps <- option("steps", 1000)
cores <- option("cores", min(8, parallel::detectCores()))
peer <- option("peer", TRUE)

models <- list(
  list(mu = 0.5, A = matrix(-1.3), B = matrix(0.7)),
  list(mu = c(1, -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2), B = matrix(c(0.5, 0.2, 0, 0.3), 2)),
  list(mu = c(0, 1, 2), A = matrix(c(-2, 0.5, 0, 0.3, -0.8, 0.2, 0.1, -0.4, -1.1), 3),
       B = matrix(c(0.6, 0.1, -0.2, 0, 0.4, 0.1, 0, 0, 0.3), 3))
)
h <- 0.2  # dt = 0.04 on the equally spaced grid

true_coefficients <- function(model) {
  Q <- tcrossprod(model$B)
  c(model$mu, model$A, Q[lower.tri(Q, diag = TRUE)])
}

# One data set: `steps` + 1 observations, either every row of an exact path
# of step h^2 or the rows kept at random from a path ten times as long (so
# that the intervals are unequal, 0.04 to about 1.5, mean 0.4).
one_data_set <- function(model, grid, seed) {
  set.seed(seed)
  if (grid == "equal")
    return(ou_euler(model$mu, model$A, model$B, h = h, nTimes = steps + 1, noise = "shared", method = "exact"))
  rows <- sort(c(1, sample(2:(10 * steps), steps)))
  ou_euler(model$mu, model$A, model$B, h = h, nTimes = 10 * steps, times = rows, noise = "shared",
           method = "exact")
}

one_fit <- function(model, grid, seed) {
  x <- one_data_set(model, grid, seed)
  time <- system.time(fit <- tryCatch(ou_fit(x, noise = "shared"), pathwick_error = identity))[["elapsed"]]
  if (inherits(fit, "error")) return(list(refused = conditionMessage(fit), time = time))
  list(estimate = coef(fit), se = sqrt(diag(vcov(fit))), ci = confint(fit), time = time, method = fit$method)
}

study <- function(n, grid) {
  model <- models[[n]]
  truth <- true_coefficients(model)
  runs <- parallel::mclapply(seq_len(reps), function(r) one_fit(model, grid, 1000 * n + r + if (grid == "equal") 0 else 5e5),
                             mc.cores = cores)
  refused <- vapply(runs, function(r) !is.null(r$refused), NA)
  ok <- runs[!refused]
  estimates <- sapply(ok, `[[`, "estimate")
  se <- sapply(ok, `[[`, "se")
  covered <- sapply(ok, function(r) r$ci[, 1] <= truth & truth <= r$ci[, 2])
  bias <- rowMeans(estimates - truth)
  data.frame(n = n, grid = grid, parameter = rownames(estimates), truth = truth, bias = bias,
             `bias/se` = bias / rowMeans(se), `mean se` = rowMeans(se), `sd of estimates` = apply(estimates, 1, stats::sd),
             coverage = rowMeans(covered), fits = length(ok), refused = sum(refused),
             `median s a fit` = stats::median(sapply(ok, `[[`, "time")), check.names = FALSE, row.names = NULL)
}

cat(sprintf("ou_fit() validation: %d data sets of %d steps each, exact-method paths, shared noise\n\n", reps, steps))
results <- do.call(rbind, lapply(c("equal", "unequal"), function(grid) do.call(rbind, lapply(1:3, study, grid = grid))))
print(results, digits = 3, row.names = FALSE)

cat("\nCoverage of the 95% intervals by dimension and grid (all parameters pooled; binomial sd at 0.95 with",
    reps, "sets:", format(sqrt(0.95 * 0.05 / reps), digits = 2), "per parameter)\n")
pooled <- aggregate(cbind(coverage, `median s a fit`) ~ n + grid, data = results, FUN = mean)
pooled$`lowest coverage` <- aggregate(coverage ~ n + grid, data = results, FUN = min)$coverage
pooled$`highest coverage` <- aggregate(coverage ~ n + grid, data = results, FUN = max)$coverage
print(pooled, digits = 3, row.names = FALSE)

if (isTRUE(peer)) {
  if (!requireNamespace("Sim.DiffProc", quietly = TRUE)) {
    message("Installing Sim.DiffProc into ", .libPaths()[1], " for the comparison")
    utils::install.packages("Sim.DiffProc", lib = .libPaths()[1], repos = "https://cloud.r-project.org", quiet = TRUE)
  }
  # dX = A (X - mu) dt + b dW in one dimension is fitsde()'s
  # drift = theta[1] * (theta[2] - x), diffusion = theta[3]: theta = (-A, mu, b).
  cat("\nAgainst Sim.DiffProc::fitsde() in one dimension (the same data; 20 data sets of", steps, "steps)\n")
  model <- models[[1]]
  compare <- lapply(seq_len(20), function(r) {
    x <- one_data_set(model, "equal", 9e5 + r)
    ours <- system.time(fit <- ou_fit(x, noise = "shared"))[["elapsed"]]
    series <- stats::ts(as.vector(x), start = 0, deltat = h^2)
    start <- list(theta1 = 1, theta2 = 0, theta3 = 1)
    theirs <- lapply(c("ozaki", "shoji", "euler"), function(pmle) {
      time <- system.time(peer_fit <- Sim.DiffProc::fitsde(series, drift = expression(theta[1] * (theta[2] - x)),
                                                           diffusion = expression(theta[3]), start = start,
                                                           pmle = pmle))[["elapsed"]]
      theta <- stats::coef(peer_fit)
      c(A = -theta[[1]], mu = theta[[2]], Q = theta[[3]]^2, time = time)
    })
    rbind(pathwick = c(A = fit$A[1, 1], mu = fit$mu[[1]], Q = fit$Q[1, 1], time = ours),
          `fitsde ozaki` = theirs[[1]], `fitsde shoji` = theirs[[2]], `fitsde euler` = theirs[[3]])
  })
  mean_of <- Reduce(`+`, compare) / length(compare)
  difference <- sapply(c("fitsde ozaki", "fitsde shoji", "fitsde euler"), function(m)
    apply(sapply(compare, function(k) abs(k[m, 1:3] - k["pathwick", 1:3])), 1, max))
  cat("truth: A =", model$A, " mu =", model$mu, " Q =", model$B^2, "\n")
  cat("mean estimates and mean seconds a fit:\n")
  print(mean_of, digits = 4)
  cat("largest absolute difference from pathwick's estimate over the 20 sets:\n")
  print(t(difference), digits = 3)
}
