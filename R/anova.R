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
  boundary <- c(0L, vapply(seq_along(fits)[-1], function(k) on_boundary(fits[[k - 1]], fits[[k]]), 1L))
  tail <- mapply(boundary_tail, statistic, gained, boundary)
  table <- data.frame(Df = df, logLik = loglik, `Df difference` = gained, Chisq = statistic,
                      `Pr(>Chisq)` = tail, check.names = FALSE, row.names = as.character(seq_along(fits)))
  models <- vapply(fits, function(f) paste(deparse(f$call, width.cutoff = 500L), collapse = " "), "")
  rows <- if (is.null(fits[[1]]$error)) "steps" else "observed rows"
  structure(table, heading = c(sprintf("Likelihood-ratio comparison of nested OU fits (%d %s)\n", fits[[1]]$nobs, rows),
                               paste0(sprintf("Model %d: %s", seq_along(fits), models), collapse = "\n"),
                               if (any(boundary > 0))
                                 paste("\nAn error variance held at 0 is at the edge of its range: Pr(>Chisq)",
                                       "is from the mixture of chi-squares that the ratio then follows")),
            class = c("anova", "data.frame"))
}

# How many of the measurement-error variances fit b estimates fit a holds
# at 0, where the variance's range ends.
on_boundary <- function(a, b) {
  if (is.null(a$error)) return(0L)
  held <- sprintf("error[%s]", rownames(a$error))[diag(a$error) == 0]
  sum(held %in% names(b$coefficients) & !held %in% names(a$coefficients))
}

# The upper tail of twice the log-likelihood gained by `df` parameters, of
# which `boundary` are variances whose smaller fit holds them at 0: each
# of those is estimated at its edge half the time, so the ratio follows
# chi-squares of df - boundary + j degrees of freedom, j of the boundary's
# binomial (1/2) law (Self and Liang, 1987), chi-square of 0 being 0.
boundary_tail <- function(statistic, df, boundary) {
  if (is.na(statistic)) return(NA_real_)
  j <- 0:boundary
  free <- df - boundary + j
  tails <- ifelse(free == 0, as.numeric(statistic < 0), stats::pchisq(statistic, pmax(free, 1), lower.tail = FALSE))
  sum(stats::dbinom(j, boundary, 0.5) * tails)
}

# Refuses `b` (argument `argument`) unless fit `a` is nested in it, on the
# same data and noise, with fewer parameters estimated.
check_nested <- function(a, b, label_a, label_b, argument, call) {
  problem <- function(why)
    refuse_in_r(argument, sprintf("'%s' cannot be compared with '%s': %s", label_b, label_a, why), call)
  if (is.null(a$error) != is.null(b$error)) {
    without <- if (is.null(a$error)) label_a else label_b
    problem(sprintf(paste("'%s' is a fit without measurement error, whose likelihood is of each step given the row",
                          "before, and the other a fit of every observed row through the filter; fit '%s' again",
                          "with error = 0 and the other's start to compare them"), without, without))
  }
  if (a$nobs != b$nobs || !identical(a$data_key, b$data_key))
    problem(sprintf("they are fits of different data (%d and %d steps%s)", a$nobs, b$nobs,
                    if (a$nobs == b$nobs) ", but other values or times" else ""))
  if (!is.null(a$error) && (a$start != b$start || (a$start == "given" && !identical(a$start_arg, b$start_arg))))
    problem(sprintf("they start from different laws (%s and %s): fit them with the same 'start'",
                    start_label(a), start_label(b)))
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

# The start a fit with measurement error was fitted from, as a refusal
# names it.
start_label <- function(fit) if (fit$start == "given") "a given mean and covariance" else sprintf('"%s"', fit$start)
