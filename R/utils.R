# Helpers every part of the package uses: the default of a NULL, and the one
# check of a whole number (a count: paths, threads, times, simulations).

`%||%` <- function(x, y) if (is.null(x)) y else x

# Whether x is one whole number from `from` to 2147483647, R's largest
# integer.
whole_count <- function(x, from = 1) {
  is.numeric(x) && is.null(dim(x)) && length(x) == 1 && !is.na(x) && x >= from && x <= .Machine$integer.max &&
    x == trunc(x)
}

# x as an integer if it is a whole number from `from` to 2147483647, else a
# refusal naming `name` from `call`: "'nPaths' must be a whole number from 1
# to 2147483647, not 2.5".  `value`: the number x is read as, where that is
# not x itself (model_times() reads its arguments as the core reads them);
# `article`: "one" where the messages around it say so.
check_count <- function(x, name, call, from = 1, value = x, article = "a") {
  if (!whole_count(value, from))
    refuse_in_r(name, sprintf("'%s' must be %s whole number from %d to 2147483647, not %s", name, article, from,
                              describe_value(x)), call)
  invisible(as.integer(value))
}
