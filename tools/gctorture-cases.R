# Runs the native entry points on small cases with gctorture on, which
# collects garbage at every allocation: an R object an entry point forgot to
# protect is then reused at once, and shows as a crash or a wrong value.
library(pathwick)
native <- function(entry, ...) .Call(get(entry, asNamespace("pathwick")), ...)
outcome <- function(entry, args) tryCatch(suppressWarnings(do.call(native, c(entry, args))), error = conditionMessage)
tortured <- function(entry, args) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  outcome(entry, args)
}
core_cases <- list(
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
# The other entry points: the model taken in with kept rows, one path of
# either noise layout, many paths on two threads (Inversion, Box-Muller and
# R's generator for Kinderman-Ramage, seed code 10507) and stream states.
m <- list(c(0, 1), -diag(2), diag(2), c(1, 2), 0.1, 6)
cases <- c(
  lapply(core_cases, function(args) list("cOUEuler", args)),
  list(
    list("cOUModel", c(list(1:2, matrix(1:4, 2), diag(2) == 1, c(1i, 0), 0.1, 6), list(c(2, 6)))),
    list("cOUModel", c(m, list(c(6, 2)))),
    list("cOUPath", c(m, list(c(1, 3, 6), 0L))),
    list("cOUPath", c(m, list(NULL, 1L))),
    list("cOUPaths", c(m, list(NULL, 0L, 5L, 1:3, 0L, 2L, NULL))),
    list("cOUPaths", c(m, list(c(2, 6), 1L, 5L, c(3L, 1L), 1L, 2L, NULL))),
    list("cOUPaths", c(m, list(NULL, 0L, 5L, 1:2, 10507L, 1L, NULL))),
    list("cOUStreamSeeds", list(5L, c(1, 2, 1000)))
  )
)
bad <- 0
for (i in seq_along(cases)) {
  set.seed(i)
  expected <- outcome(cases[[i]][[1]], cases[[i]][[2]])
  set.seed(i)
  got <- tortured(cases[[i]][[1]], cases[[i]][[2]])
  if (!identical(got, expected)) {
    cat("case", i, "differs under gctorture\n")
    bad <- bad + 1
  }
}
cat(sprintf("%d passed, %d failed\n", length(cases) - bad, bad))
quit(status = if (bad > 0) 1 else 0)
