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
# The other entry points, on engine models: what a path needs, one path
# of either noise, on a regular grid or an irregular one with kept rows, many
# paths on two threads (Inversion, Box-Muller) and on R's generator
# (Kinderman-Ramage), stream states and normals, summaries across paths on
# two threads, paths and normals in lanes of a given width, the exact
# transitions of a few intervals, and refusals of each.
# `long` runs long enough for a poll, whose progress report draws with R's
# generator, kept from the path by storing and reinstating .Random.seed.
m <- list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), noise_scale = 0.1, drift_scale = 0.01, nTimes = 6L,
          rows = NULL, noise = "per-component", steps = NULL)
irregular <- utils::modifyList(m, list(A = array(-diag(2), c(2, 2, 2)), B = array(diag(2), c(2, 2, 2)),
                                       rows = c(2L, 6L), noise = "shared", steps = c(1L, 2L, 2L, 1L, 2L)))
long <- utils::modifyList(m, list(mu = 0, A = matrix(-1), B = matrix(1), x0 = 0, nTimes = 6e5L, rows = c(1L, 6e5L)))
drawing <- function(done) runif(1)
inversion <- c("Inversion", "Rejection")
cases <- c(
  lapply(core_cases, function(args) list("cOUEuler", args)),
  list(
    list("cOUNeeds", list(m)),
    list("cOUNeeds", list(irregular)),
    list("cOUNeeds", list(utils::modifyList(irregular, list(steps = 1:5)))),
    list("cOUPath", list(m, NULL, c("Mersenne-Twister", "Inversion"))),
    list("cOUPath", list(irregular, NULL, c("Mersenne-Twister", "Inversion"))),
    list("cOUPath", list(irregular, NULL, c("Mersenne-Twister", "Box-Muller"))),
    list("cOUPath", list(long, drawing, c("Mersenne-Twister", "Inversion"))),
    list("cOUPaths", list(m, 5L, 1:3, inversion, 2L, NULL)),
    list("cOUPaths", list(irregular, 5L, c(3L, 1L), c("Box-Muller", "Rejection"), 2L, NULL)),
    list("cOUPaths", list(long, 5L, 1:2, c("Kinderman-Ramage", "Rejection"), 1L, drawing)),
    list("cOUPaths", list(m, 5L, 1:2, c("user-supplied", "Rejection"), 1L, NULL)),
    list("cOUStreamSeeds", list(5L, c(1, 2, 1000), inversion)),
    list("cOUStreamSeeds", list(5L, 1:3, inversion)),
    list("cOUStreamNormals", list(5L, 2, 10L, "Box-Muller")),
    list("cOUStreamNormals", list(5L, 2, 10L, "Ahrens-Dieter")),
    list("cOUSummary", list(array(c(1:23, NA), c(3, 2, 4)) + 0, c(3L, 1L), 1:2, c(0.1, 0.5), TRUE, 2L)),
    list("cOUSummary", list(array(0, c(3, 2, 4)), 1:3, 2L, 0.5, FALSE, 0L)),
    list("cOUPathsAtWidth", list(irregular, 5L, 1:3, inversion, 2L, NULL, 2L)),
    list("cOUPathsAtWidth", list(m, 5L, 1:3, inversion, 2L, NULL, 3L)),
    list("cOULaneNormals", list(matrix(1:12, 6), 5L, 2L, "checked")),
    list("cOULaneQuantile", list(c(0.01, 0.5, 1), 2L, "vector")),
    list("cOUTransitions", list(matrix(c(-1, 0.5, 0, -2), 2), matrix(c(1, 0.3, 0.3, 0), 2), c(0.1, 5, 0), TRUE)),
    list("cOUTransitions", list(-diag(2), matrix(c(1, 0, 0.3, 1), 2), 1, FALSE)),
    list("cOUStretches", list(irregular, 7L)),
    list("cOUStretches", list(m, 0L))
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
