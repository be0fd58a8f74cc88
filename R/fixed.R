# The entries of mu, A and Q that a fit holds at given values (ou_fit(fixed
# =)), as stats::arima(fixed =) takes them: numbers are held, NA entries
# estimated.  The record, list(mu, A, Q, form), holds NA where an entry is
# estimated and the value where it is held; `form` says how the fit's
# coordinates carry Q (fit_coordinates()): "full", by the triangular factor
# of a free Q (or none: a Q held wholly), or "diagonal", by the log
# variances of a Q whose off-diagonal entries are 0 (per-component noise,
# or shared noise fixed so).  Any other pattern of held covariances would
# not keep Q positive definite for every value of the free ones, and is
# refused.

fixed_entries <- function(fixed, data, call) {
  n <- data$n
  entries <- list(mu = rep(NA_real_, n), A = matrix(NA_real_, n, n), Q = matrix(NA_real_, n, n))
  if (!is.null(fixed)) {
    given <- names(fixed)
    if (!is.list(fixed) || is.data.frame(fixed) ||
        (length(fixed) && (is.null(given) || !all(given %in% names(entries)) || anyDuplicated(given))))
      refuse_in_r("fixed", "'fixed' must be a list of any of mu, A and Q, each named once", call)
    for (name in given) entries[[name]] <- fixed_values(fixed[[name]], name, data, call)
  }
  noise_pattern(entries, data$noise, call)
}

# No entry held: the record of a fit that estimates everything.
free_entries <- function(data) {
  n <- data$n
  list(mu = rep(NA_real_, n), A = matrix(NA_real_, n, n), Q = matrix(NA_real_, n, n),
       form = if (data$noise == "shared") "full" else "diagonal")
}

# Which of the reported parameters (parameter_layout(): mu, A column by
# column, Q's entries) a fit estimates.
estimated_entries <- function(fixed, noise) {
  n <- length(fixed$mu)
  reported <- parameter_layout(n, noise, character(n))$free
  c(is.na(fixed$mu), is.na(fixed$A), is.na(fixed$Q[reported]))
}

# One element of `fixed`, checked against the data's n components and, when
# the data name them, read by name as ou_loglik() reads its parameters.
fixed_values <- function(value, name, data, call) {
  n <- data$n
  argument <- sprintf("fixed$%s", name)
  shape <- if (name == "mu") sprintf("a vector of %d", n) else sprintf("a %d x %d matrix", n, n)
  wrong <- function()
    refuse_in_r("fixed", sprintf("'%s' must be %s of numbers, NA where the entry is estimated", argument, shape), call)
  if (!(is.numeric(value) || (is.logical(value) && all(is.na(value))))) wrong()
  if (name == "mu") {
    if (length(dim(value)) > 1 || length(value) != n) wrong()
  } else if (!is.matrix(value) || !identical(dim(value), c(n, n))) {
    wrong()
  }
  if (any(is.nan(value) | is.infinite(value)))
    refuse_in_r("fixed", sprintf("'%s' must hold finite numbers, or NA where the entry is estimated", argument), call)
  if (!is.null(data$names)) {
    named <- list(names = data$names, by = "x")
    value <- if (name == "mu") value[by_component(names(value), named, "fixed", sprintf("%s's levels", argument), call)]
             else value[by_component(rownames(value), named, "fixed", sprintf("%s's rows", argument), call),
                        by_component(colnames(value), named, "fixed", sprintf("%s's columns", argument), call),
                        drop = FALSE]
  }
  if (name == "mu") as.double(unname(value)) else matrix(as.double(value), n, n)
}

# The form of Q's pattern, or a refusal that says which patterns are taken.
noise_pattern <- function(entries, noise, call) {
  Q <- entries$Q
  off <- Q[row(Q) != col(Q)]
  variance <- diag(Q)
  if (any(!is.na(variance) & !(variance > 0)))
    refuse_in_r("fixed", "'fixed$Q': a variance held fixed (a diagonal entry) must be positive", call)
  if (noise == "per-component") {
    if (any(!is.na(off) & off != 0))
      refuse_in_r("fixed", paste("'fixed$Q': per-component noise is uncorrelated, so Q's off-diagonal entries are 0;",
                                 "they can be held only at 0 (or left NA)"), call)
    entries$Q[row(Q) != col(Q)] <- 0
    return(c(entries, form = "diagonal"))
  }
  if (all(is.na(Q))) return(c(entries, form = "full"))
  if (!anyNA(off) && all(off == 0)) return(c(entries, form = "diagonal"))
  if (!anyNA(Q)) {
    if (!all(Q == t(Q))) refuse_in_r("fixed", "'fixed$Q' must be symmetric", call)
    if (!positive_definite(Q)) refuse_in_r("fixed", "'fixed$Q' must be positive definite", call)
    return(c(entries, form = "full"))
  }
  refuse_in_r("fixed", paste("'fixed$Q' can hold Q wholly (a symmetric positive definite matrix), not at all (NA",
                             "throughout), or as diagonal (its off-diagonal entries 0, each variance a positive",
                             "number or NA): other patterns of held covariances do not keep Q positive definite"),
              call)
}

# The start of a maximisation, made a point of the constrained model: the
# held entries in place, and a diagonal Q where Q is carried by its
# variances (kept above the start's floor).
constrained_start <- function(start, fixed) {
  if (fixed$form == "diagonal") start$Q <- diag(pmax(diag(start$Q), diag(start$Q_floor)), length(start$mu))
  put_fixed(start, fixed)
}

# mu, A and Q with the held entries put in exactly, so that a held value is
# the user's, not its round trip through the fit's coordinates.
put_fixed <- function(model, fixed) {
  for (name in c("mu", "A", "Q")) {
    held <- !is.na(fixed[[name]])
    model[[name]][held] <- fixed[[name]][held]
  }
  model
}
