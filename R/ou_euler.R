ou_euler <- function(mu, A, B, x0 = mu, h, nTimes) {
  call <- sys.call()
  list(mu, A, B, x0, h, nTimes)  # a missing argument is reported from this call
  path <- withCallingHandlers(
    .Call(cOUEuler, mu, A, B, x0, h, nTimes),
    "Rcpp::exception" = function(e) refuse(conditionMessage(e), call, list(mu = mu, A = A, B = B))
  )
  if (!is.null(names(mu))) colnames(path) <- names(mu)
  path
}

# Raises a refusal of the compiled core again, from the caller's call and with
# class "pathwick_error".  The core makes every check; its two fixed texts for
# non-numeric and non-matrix input say what is wrong but not where, so the
# argument they concern, the first to fail in the core's order of checks (mu,
# A, A's shape, B, B's shape), is named before them.
refuse <- function(message, call, args) {
  convertible <- function(x) typeof(x) %in% c("logical", "integer", "double", "complex", "raw")
  argument <- switch(message,
    "not compatible with requested type" = names(args)[!vapply(args, convertible, logical(1))][1],
    "not a matrix" = if (is.matrix(args$A)) "B" else "A",
    sub("^'([^']+)'.*", "\\1", message)  # the core's other refusals begin with the argument
  )
  if (!startsWith(message, "'")) message <- sprintf("'%s': %s", argument, message)
  refuse_argument(argument, message, call)
}
