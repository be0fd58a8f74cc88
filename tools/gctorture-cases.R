# Runs the native entry point on small cases with gctorture on, which
# collects garbage at every allocation: an R object the core forgot to
# protect is then reused at once, and shows as a crash or a wrong value.
library(pathwick)
core <- function(...) .Call(pathwick:::cOUEuler, ...)
tortured <- function(...) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  tryCatch(suppressWarnings(core(...)), error = conditionMessage)
}
cases <- list(
  list(c(0, 1), -diag(2), diag(2), c(1, 2), 0.1, 4),
  list(1:3, matrix(-1:7, 3), matrix(1:9, 3), 1:3, 1L, 3L),           # every argument converted
  list(c(TRUE, FALSE), diag(2) == 1, matrix(as.raw(1:4), 2), c(1, 2), TRUE, 3),
  list(c(1i, 2), diag(2), diag(2), c(1i, 0), 1i, 3),                   # one warning for three
  list(c(0, 1), diag(2), diag(2), seq_len(10), 0.5, 3:1e6),            # ALTREP, read in part
  list(numeric(), matrix(0, 0, 0), matrix(0, 0, 0), numeric(), 1, 2),
  list("a", diag(2), diag(2), c(1, 2), 0.1, 4),                       # refusals, each check
  list(c(0, 1), 1:4, diag(2), c(1, 2), 0.1, 4),
  list(c(0, 1), diag(2), NULL, c(1, 2), 0.1, 4),
  list(c(0, 1), diag(1), diag(2), c(1, 2), 0.1, 4),
  list(c(0, 1), diag(2), diag(2), 1, 0.1, 4),
  list(c(0, 1), diag(2), diag(2), c(1, 2), "h", 4),
  list(c(0, 1), diag(2), diag(2), c(1, 2), 0.1, NA)
)
bad <- 0
for (i in seq_along(cases)) {
  set.seed(i)
  expected <- tryCatch(suppressWarnings(do.call(core, cases[[i]])), error = conditionMessage)
  set.seed(i)
  got <- do.call(tortured, cases[[i]])
  if (!identical(got, expected)) {
    cat("case", i, "differs under gctorture\n")
    bad <- bad + 1
  }
}
cat(sprintf("%d passed, %d failed\n", length(cases) - bad, bad))
quit(status = if (bad > 0) 1 else 0)
