# The likelihood-ratio comparison of nested fits of the same data: for each
# fit after the first, twice the log-likelihood it gains over the one
# before, against the chi-square law of as many degrees of freedom as it
# estimates more parameters.  Fit a is nested in fit b when b estimates
# every parameter a estimates, and a holds every parameter b holds, at the
# same value: then a's model is b's with some of b's parameters held.

anova.ou_fit <- function(object, ...) {
  call <- sys.call()
  fits <- c(list(object), list(...))
  given <- names(as.list(substitute(list(...)))[-1]) %||% rep("", length(fits) - 1)
  arguments <- c("object", ifelse(nzchar(given), given, "..."))
  labels <- vapply(as.list(substitute(list(object, ...)))[-1], function(e) paste(deparse(e), collapse = " "), "")
  if (length(fits) < 2)
    refuse_in_r("...", "anova() of a fit compares two or more nested fits of the same data: give the others too", call)
  for (k in seq_along(fits)) {
    if (!inherits(fits[[k]], "ou_fit"))
      refuse_in_r(arguments[k], sprintf("'%s' is not a fit of ou_fit(): anova() compares fits", labels[k]), call)
    if (k > 1) check_nested(fits[[k - 1]], fits[[k]], labels[k - 1], labels[k], arguments[k], call)
  }
  df <- vapply(fits, function(f) length(f$coefficients), 1L)
  loglik <- vapply(fits, function(f) f$loglik, 1)
  gained <- c(NA, diff(df))
  statistic <- c(NA, 2 * diff(loglik))
  table <- data.frame(Df = df, logLik = loglik, `Df difference` = gained, Chisq = statistic,
                      `Pr(>Chisq)` = stats::pchisq(statistic, gained, lower.tail = FALSE), check.names = FALSE,
                      row.names = as.character(seq_along(fits)))
  models <- vapply(fits, function(f) paste(deparse(f$call, width.cutoff = 500L), collapse = " "), "")
  structure(table, heading = c(sprintf("Likelihood-ratio comparison of nested OU fits (%d steps)\n", fits[[1]]$nobs),
                               paste0(sprintf("Model %d: %s", seq_along(fits), models), collapse = "\n")),
            class = c("anova", "data.frame"))
}

# Refuses `b` (argument `argument`) unless fit `a` is nested in it, on the
# same data and noise, with fewer parameters estimated.
check_nested <- function(a, b, label_a, label_b, argument, call) {
  problem <- function(why)
    refuse_in_r(argument, sprintf("'%s' cannot be compared with '%s': %s", label_b, label_a, why), call)
  if (a$nobs != b$nobs || !identical(a$data_key, b$data_key))
    problem(sprintf("they are fits of different data (%d and %d steps%s)", a$nobs, b$nobs,
                    if (a$nobs == b$nobs) ", but other values or times" else ""))
  if (a$noise != b$noise)
    problem(sprintf(paste("they are fits of different noise (%s and %s); to compare uncorrelated noise with",
                          "correlated, fit shared noise with fixed = list(Q = ) holding Q's off-diagonal",
                          "entries at 0"), a$noise, b$noise))
  if (length(b$coefficients) <= length(a$coefficients))
    problem(sprintf(paste("the fits must come in the order of the parameters they estimate, fewest first, each",
                          "more than the one before (they estimate %d and %d)"),
                    length(a$coefficients), length(b$coefficients)))
  outside <- setdiff(names(a$coefficients), names(b$coefficients))
  if (length(outside))
    problem(sprintf("'%s' estimates %s, which '%s' holds fixed, so neither is nested in the other", label_a,
                    outside[1], label_b))
  held <- names(b$fixed)
  differ <- held[!held %in% names(a$fixed) | a$fixed[held] != b$fixed[held]]
  if (length(differ))
    problem(sprintf("'%s' holds %s at %s, and '%s' does not hold it there, so it is not nested in '%s'", label_b,
                    differ[1], format(b$fixed[[differ[1]]]), label_a, label_b))
}
