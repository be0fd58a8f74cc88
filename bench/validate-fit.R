# How well ou_fit() estimates, against the truth and against a peer.
#
# For n = 1, 2, 3, on equally spaced and on unequally spaced observations,
# simulates paths by the exact method with known parameters, fits each, and
# reports the bias of each parameter (in standard errors and absolutely),
# the coverage of the 95% Wald intervals (confint()), and the time a fit
# takes.  Then compares the estimates and times with yuima's qmle(), the
# quasi-maximum likelihood of the Euler contrast, on the same data at n = 1
# and 2.  With --correlated, the same study at n = 2 for noise whose two
# components are correlated 0.98 and 0.99, where the standard errors must
# still match the spread of the estimates (se / sd near 1).
#
#   Rscript bench/validate-fit.R [--reps=300] [--steps=1000] [--cores=8] [--study=TRUE] [--peer=TRUE]
#                                [--correlated=TRUE]
#
# yuima is installed (only) into the first library of .libPaths() if it is
# missing and --peer is TRUE; it is never a dependency of pathwick.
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
studied <- option("study", TRUE)
correlated <- option("correlated", TRUE)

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
# that the intervals are unequal, 0.04 to about 3, mean 0.4).
one_data_set <- function(model, grid, seed) {
  set.seed(seed)
  if (grid == "equal")
    return(ou_euler(model$mu, model$A, model$B, h = h, nTimes = steps + 1, noise = "shared", method = "exact"))
  rows <- sort(c(1, sample(2:(10 * steps), steps)))
  ou_euler(model$mu, model$A, model$B, h = h, nTimes = 10 * steps, rows = rows, noise = "shared",
           method = "exact")
}

one_fit <- function(model, grid, seed) {
  x <- one_data_set(model, grid, seed)
  time <- system.time(fit <- tryCatch(ou_fit(x, noise = "shared"), pathwick_error = identity))[["elapsed"]]
  if (inherits(fit, "error")) return(list(refused = conditionMessage(fit), time = time))
  list(estimate = coef(fit), se = sqrt(diag(vcov(fit))), ci = confint(fit), time = time, method = fit$method)
}

study <- function(n, grid, model = models[[n]], seeds = 1000 * n + if (grid == "equal") 0 else 5e5) {
  truth <- true_coefficients(model)
  runs <- parallel::mclapply(seq_len(reps), function(r) one_fit(model, grid, seeds + r), mc.cores = cores)
  refused <- vapply(runs, function(r) !is.null(r$refused), NA)
  ok <- runs[!refused]
  estimates <- sapply(ok, `[[`, "estimate")
  se <- sapply(ok, `[[`, "se")
  covered <- sapply(ok, function(r) r$ci[, 1] <= truth & truth <= r$ci[, 2])
  bias <- rowMeans(estimates - truth)
  data.frame(n = n, grid = grid, parameter = rownames(estimates), truth = truth, bias = bias,
             `bias/se` = bias / rowMeans(se), `mean se` = rowMeans(se), `sd of estimates` = apply(estimates, 1, stats::sd),
             `se/sd` = rowMeans(se) / apply(estimates, 1, stats::sd), coverage = rowMeans(covered), fits = length(ok), refused = sum(refused),
             `median s a fit` = stats::median(sapply(ok, `[[`, "time")), check.names = FALSE, row.names = NULL)
}

if (isTRUE(studied)) {
cat(sprintf("ou_fit() validation: %d data sets of %d steps each, exact-method paths, shared noise\n\n", reps, steps))
results <- do.call(rbind, lapply(c("equal", "unequal"), function(grid) do.call(rbind, lapply(1:3, study, grid = grid))))
print(results, digits = 3, row.names = FALSE)

cat("\nCoverage of the 95% intervals by dimension and grid (all parameters pooled; binomial sd at 0.95 with",
    reps, "sets:", format(sqrt(0.95 * 0.05 / reps), digits = 2), "per parameter)\n")
pooled <- aggregate(cbind(coverage, `median s a fit`) ~ n + grid, data = results, FUN = mean)
pooled$`lowest coverage` <- aggregate(coverage ~ n + grid, data = results, FUN = min)$coverage
pooled$`highest coverage` <- aggregate(coverage ~ n + grid, data = results, FUN = max)$coverage
print(pooled, digits = 3, row.names = FALSE)
}

if (isTRUE(correlated)) {
  # models[[2]] with its noise's correlation raised, its variances kept.
  with_correlation <- function(rho) {
    v <- rowSums(models[[2]]$B^2)
    Q <- matrix(c(v[1], rho * sqrt(v[1] * v[2]), rho * sqrt(v[1] * v[2]), v[2]), 2)
    list(mu = models[[2]]$mu, A = models[[2]]$A, B = t(chol(Q)))
  }
  cat(sprintf("\nStrongly correlated noise at n = 2: %d data sets of %d steps each, shared noise\n\n", reps, steps))
  results <- do.call(rbind, lapply(c(0.98, 0.99), function(rho) do.call(rbind, lapply(c("equal", "unequal"), function(grid)
    cbind(correlation = rho, study(2, grid, with_correlation(rho), seeds = 7e5 + 1e4 * (rho == 0.99) +
                                                                         if (grid == "equal") 0 else 5e3))))))
  print(results, digits = 3, row.names = FALSE)
}

if (isTRUE(peer)) {
  if (!requireNamespace("yuima", quietly = TRUE)) {
    message("Installing yuima into ", .libPaths()[1], " for the comparison")
    utils::install.packages("yuima", lib = .libPaths()[1], repos = "https://cloud.r-project.org", quiet = TRUE)
  }
  suppressPackageStartupMessages(library(yuima))
  # yuima's qmle(): the Gaussian quasi-likelihood of the Euler contrast, the
  # peer's estimator for a multivariate diffusion; the same data, started
  # from A = -I, mu = 0, B = I.
  peer_fit <- function(x, n) {
    labels <- function(prefix) outer(seq_len(n), seq_len(n), function(i, j) sprintf("%s%d%d", prefix, i, j))
    a <- labels("a")
    drift <- vapply(seq_len(n), function(i) paste(sprintf("%s * (x%d - m%d)", a[i, ], seq_len(n), seq_len(n)),
                                                  collapse = " + "), "")
    b <- labels("b")
    b[upper.tri(b)] <- "0"
    model <- setModel(drift = drift, diffusion = b, solve.variable = sprintf("x%d", seq_len(n)),
                      state.variable = sprintf("x%d", seq_len(n)))
    data <- setYuima(model = model, data = setData(zoo::zoo(as.matrix(x), time(x)), delta = h^2))
    start <- c(stats::setNames(as.list(-diag(n)), a), stats::setNames(as.list(double(n)), sprintf("m%d", seq_len(n))),
               stats::setNames(as.list(diag(n)[lower.tri(diag(n), diag = TRUE)]), b[lower.tri(b, diag = TRUE)]))
    time <- system.time(q <- qmle(data, start = start, method = "BFGS"))[["elapsed"]]
    theta <- stats4::coef(q)
    B <- matrix(0, n, n)
    B[lower.tri(B, diag = TRUE)] <- theta[b[lower.tri(b, diag = TRUE)]]
    Q <- tcrossprod(B)
    list(estimate = c(theta[sprintf("m%d", seq_len(n))], theta[as.vector(a)], Q[lower.tri(Q, diag = TRUE)]), time = time)
  }
  for (n in 1:2) {
    sets <- if (n == 1) 20 else 3
    model <- models[[n]]
    rows <- lapply(seq_len(sets), function(r) {
      x <- one_data_set(model, "equal", 9e5 + r)
      ours_time <- system.time(fit <- ou_fit(x, noise = "shared"))[["elapsed"]]
      theirs <- peer_fit(x, n)
      rbind(pathwick = c(coef(fit), seconds = ours_time),
            `yuima qmle` = c(theirs$estimate, seconds = theirs$time),
            `difference / se` = c((theirs$estimate - coef(fit)) / sqrt(diag(vcov(fit))), NA))
    })
    cat(sprintf("\nAgainst yuima::qmle() at n = %d on the same data: %d data sets of %d equal steps of %g\n",
                n, sets, steps, h^2))
    cat("truth:", format(true_coefficients(model), digits = 3), "\n")
    cat("mean of the estimates and of the seconds a fit, and of the difference in pathwick's standard errors:\n")
    print(Reduce(`+`, rows) / sets, digits = 3)
  }
}
