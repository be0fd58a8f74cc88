# The fit with measurement error at full size: a 2-d model observed at
# 20000 irregular times (intervals exponential, mean 0.1) with error
# variances (0.09, 0.04).  Prints the estimates beside the truth, their
# relative errors, and the log-likelihood at the fit and at the truth.
#   R_LIBS=... Rscript bench/validate-kalman-fit.R
# It holds when the error variances are within 15%, A within 0.15, Q
# within 20% and logLik(fit) is at least the likelihood at the truth.
library(pathwick)
rows <- 20000
mu <- c(1, -1)
A <- matrix(c(-1, 0.3, 0, -0.5), 2)
B <- diag(c(0.7, 0.5))
error <- c(0.09, 0.04)
set.seed(20000)
times <- cumsum(c(0, rexp(rows - 1, 10)))
x <- matrix(as.vector(unclass(ou_euler(mu, A, B, grid = times, noise = "shared", method = "exact"))), rows, 2)
y <- x + sweep(matrix(rnorm(2 * rows), rows), 2, sqrt(error), `*`)
seconds <- system.time(fit <- ou_fit(y, grid = times, noise = "shared", error = "estimate"))[["elapsed"]]
Q <- B %*% t(B)
at_truth <- ou_loglik(y, mu, A, B, grid = times, noise = "shared", error = error)
checks <- c(error = max(abs(diag(fit$error) / error - 1)) <= 0.15,
            A = max(abs(fit$A - A)) <= 0.15,
            Q = max(abs(fit$Q[c(1, 4)] / Q[c(1, 4)] - 1), abs(fit$Q[2] - Q[2]) / sqrt(Q[1] * Q[4])) <= 0.2,
            loglik = c(logLik(fit)) >= at_truth)
print(cbind(estimate = coef(fit), se = sqrt(diag(vcov(fit))),
            truth = c(mu, as.vector(A), Q[c(1, 2, 4)], error)), digits = 4)
cat(sprintf("error variances' relative errors: %s\n", paste(format(diag(fit$error) / error - 1, digits = 3), collapse = ", ")))
cat(sprintf("largest |A - truth| %.4f; logLik(fit) %.3f, at the truth %.3f; %.1f s\n", max(abs(fit$A - A)),
            c(logLik(fit)), at_truth, seconds))
print(checks)
if (!all(checks)) stop("the fit with measurement error missed: ", paste(names(checks)[!checks], collapse = ", "))
