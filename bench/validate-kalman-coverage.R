# How well ou_fit(error = "estimate") estimates, against the truth: the
# model of bench/validate-kalman-fit.R (n = 2, shared noise, error
# variances 0.09 and 0.04) observed at irregular times (intervals
# exponential, mean 0.1), many data sets, each fitted with the error
# estimated.  Reports each parameter's bias (absolutely and in standard
# errors), the mean standard error against the spread of the estimates, and
# the coverage of the 95% Wald intervals (confint()), the error variances'
# included; and how many fits were refused or warned that the data hardly
# separate error from noise.  Records table "kalman-coverage".
#
#   Rscript bench/validate-kalman-coverage.R [--reps=300] [--rows=2000] [--cores=6] [--record=TRUE]
#
# Run from the package's root, after installing.
suppressPackageStartupMessages(library(pathwick))
source(file.path("bench", "record.R"))

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) type.convert(sub("^[^=]*=", "", hit[1]), as.is = TRUE) else default
}
reps <- option("reps", 300)
rows <- option("rows", 2000)
cores <- option("cores", min(6, parallel::detectCores()))

model <- list(mu = c(1, -1), A = matrix(c(-1, 0.3, 0, -0.5), 2), B = diag(c(0.7, 0.5)), error = c(0.09, 0.04))
Q <- tcrossprod(model$B)
truth <- c(model$mu, as.vector(model$A), Q[lower.tri(Q, diag = TRUE)], model$error)

one_fit <- function(seed) {
  set.seed(seed)
  times <- cumsum(c(0, stats::rexp(rows - 1, 10)))
  x <- ou_euler(model$mu, model$A, model$B, grid = times, noise = "shared", method = "exact")
  x <- matrix(as.vector(unclass(x)), rows, 2)
  y <- x + sweep(matrix(stats::rnorm(2 * rows), rows), 2, sqrt(model$error), `*`)
  warned <- FALSE
  time <- system.time(fit <- tryCatch(withCallingHandlers(
    ou_fit(y, grid = times, noise = "shared", error = "estimate"),
    warning = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    }), pathwick_error = identity))[["elapsed"]]
  if (inherits(fit, "error")) return(list(refused = conditionMessage(fit), time = time))
  list(estimate = coef(fit), se = sqrt(diag(vcov(fit))), ci = confint(fit), time = time, warned = warned)
}

runs <- parallel::mclapply(seq_len(reps), function(r) one_fit(7e5 + r), mc.cores = cores)
refused <- vapply(runs, function(r) !is.null(r$refused), NA)
ok <- runs[!refused]
estimates <- sapply(ok, `[[`, "estimate")
se <- sapply(ok, `[[`, "se")
covered <- sapply(ok, function(r) r$ci[, 1] <= truth & truth <= r$ci[, 2])
bias <- rowMeans(estimates - truth)
spread <- apply(estimates, 1, stats::sd)
results <- data.frame(parameter = rownames(estimates), truth = truth, bias = bias,
                      `bias/se` = bias / rowMeans(se, na.rm = TRUE), `mean se` = rowMeans(se, na.rm = TRUE),
                      `sd of estimates` = spread, `se/sd` = rowMeans(se, na.rm = TRUE) / spread,
                      coverage = rowMeans(covered, na.rm = TRUE), fits = length(ok), refused = sum(refused),
                      warned = sum(vapply(ok, `[[`, NA, "warned")),
                      `median s a fit` = stats::median(sapply(ok, `[[`, "time")), check.names = FALSE, row.names = NULL)

cat(sprintf("ou_fit(error = \"estimate\"): %d data sets of %d rows, n = 2, shared noise\n\n", reps, rows))
print(results, digits = 3, row.names = FALSE)
cat("\nCoverage of all parameters pooled:", format(mean(covered, na.rm = TRUE), digits = 3),
    "(one parameter's coverage has a standard error of", format(sqrt(0.95 * 0.05 / length(ok)), digits = 2), ")\n")
if (any(refused)) cat("Refused:", unique(unlist(lapply(runs[refused], `[[`, "refused"))), sep = "\n  ")
record_table("kalman-coverage", results, bench_command("bench/validate-kalman-coverage.R"))
