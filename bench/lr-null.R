# The likelihood-ratio statistic of anova() under its null, against the
# chi-square law it is referred to.
#
# Simulates paths by the exact method from models that satisfy a
# constraint, fits each with the constraint held (ou_fit(fixed =)) and
# without, and compares the statistics 2 (l1 - l0) with the chi-square law
# of as many degrees of freedom as the constraint holds entries: their mean
# and variance (df and 2 df), upper quantiles, the rejection rates at 10%,
# 5% and 1%, and a Kolmogorov-Smirnov test.  Three constraints: A diagonal
# (2 entries), shared noise uncorrelated (Q's off-diagonal, 1), and mu
# known (2).
#
#   Rscript bench/lr-null.R [--reps=400] [--steps=2000] [--cores=8]
suppressPackageStartupMessages(library(pathwick))

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) type.convert(sub("^[^=]*=", "", hit[1]), as.is = TRUE) else default
}
reps <- option("reps", 400)
steps <- option("steps", 2000)
cores <- option("cores", min(8, parallel::detectCores()))
h <- 0.2  # dt = 0.04

nulls <- list(
  list(name = "A diagonal", mu = c(1, -1), A = diag(c(-1, -0.6)), B = matrix(c(0.5, 0.2, 0, 0.3), 2),
       fixed = list(A = matrix(c(NA, 0, 0, NA), 2))),
  list(name = "Q diagonal", mu = c(1, -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2), B = diag(c(0.5, 0.3)),
       fixed = list(Q = diag(NA_real_, 2))),
  list(name = "mu known", mu = c(1, -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2), B = matrix(c(0.5, 0.2, 0, 0.3), 2),
       fixed = list(mu = c(1, -1)))
)

statistic <- function(model, seed) {
  set.seed(seed)
  x <- ou_euler(model$mu, model$A, model$B, h = h, nTimes = steps + 1, noise = "shared", method = "exact")
  held <- ou_fit(x, noise = "shared", fixed = model$fixed)
  full <- ou_fit(x, noise = "shared")
  table <- anova(held, full)
  c(chisq = table$Chisq[2], df = table$`Df difference`[2])
}

cat(sprintf("anova() under the null: %d data sets of %d steps of %g each, shared noise, n = 2\n\n", reps, steps, h^2))
rows <- lapply(seq_along(nulls), function(k) {
  model <- nulls[[k]]
  runs <- parallel::mclapply(seq_len(reps), function(r) tryCatch(statistic(model, 1e5 * k + r),
                                                                 error = function(e) c(chisq = NA, df = NA)),
                             mc.cores = cores)
  runs <- do.call(rbind, runs)
  refused <- sum(is.na(runs[, "chisq"]))
  s <- runs[!is.na(runs[, "chisq"]), "chisq"]
  df <- runs[!is.na(runs[, "df"]), "df"][1]
  p <- pchisq(s, df, lower.tail = FALSE)
  data.frame(null = model$name, df = df, fits = length(s), refused = refused, mean = mean(s), var = var(s),
             q90 = quantile(s, 0.9, names = FALSE), chisq90 = qchisq(0.9, df),
             q95 = quantile(s, 0.95, names = FALSE), chisq95 = qchisq(0.95, df),
             reject10 = mean(p < 0.1), reject5 = mean(p < 0.05), reject1 = mean(p < 0.01),
             ks_p = suppressWarnings(ks.test(s, "pchisq", df)$p.value), min = min(s))
})
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
cat(sprintf("\nbinomial sd of a rejection rate of 5%% over %d fits: %.3f\n", reps, sqrt(0.05 * 0.95 / reps)))
