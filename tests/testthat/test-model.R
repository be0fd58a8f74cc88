# The model as the user writes it: what ou_euler() and ou_paths() refuse,
# what they take for a matrix, the ways of giving time, and the warnings.

valid <- list(mu = c(0, 1), A = -diag(2), B = diag(2), h = 0.5, nTimes = 5)

# Expects f with the valid arguments changed by `changes` to be refused,
# naming `argument`, with exactly `message`, and the generator left where it
# was; returns the refusal.
refusal <- function(f, changes, argument, message, info = NULL) {
  args <- utils::modifyList(c(valid, if (f == "ou_paths") list(nPaths = 3)), changes, keep.null = TRUE)
  set.seed(11)
  expect_refusal(do.call(f, args), argument, message, whole = TRUE, info = info)
}

test_that("what is not a model is refused by both simulators, naming the argument and saying what came", {
  cases <- list(
    list(list(A = diag(3)), "A", "'A' must be 2 x 2 to match 'mu' (length 2), not 3 x 3"),
    list(list(B = matrix(0, 2, 3)), "B", paste("'B' must be 2 x 2 to match 'mu' (length 2), not 2 x 3: noise = \"per-component\"",
                                              "gives each component n normals of its own; give noise = \"shared\" for 3 driving noises")),
    list(list(A = 1:4), "A", "'A' must be a 2 x 2 matrix to match 'mu' (length 2), not a vector of length 4"),
    list(list(A = "a"), "A", "'A' must be a numeric 2 x 2 matrix, not a character vector"),
    list(list(B = list(1, 0, 0, 1)), "B", "'B' must be a numeric 2 x 2 matrix, not a list"),
    list(list(A = data.frame(a = 1:2, b = c("x", "y"))), "A", "'A' is a data frame with non-numeric columns (b)"),
    list(list(mu = "a"), "mu", "'mu' must be a numeric vector, not a character vector"),
    list(list(x0 = c(1, 2, 3)), "x0", "'x0' must have length 2 to match 'mu', not 3"),
    list(list(mu = c(0, Inf)), "mu", "'mu' must be finite, but element 2 is Inf"),
    list(list(A = matrix(c(-1, NA, 0, -1), 2)), "A", "'A' must be finite, but element 2 is NA"),
    list(list(x0 = c(NaN, 1)), "x0", "'x0' must be finite, but element 1 is NaN"),
    list(list(nTimes = c(10, 20)), "nTimes", "'nTimes' must be one whole number from 1 to 2147483647, not c(10, 20)"),
    list(list(nTimes = 10.7), "nTimes", "'nTimes' must be one whole number from 1 to 2147483647, not 10.7"),
    list(list(nTimes = 0), "nTimes", "'nTimes' must be one whole number from 1 to 2147483647, not 0"),
    list(list(h = c(0.1, 0.2)), "h", "'h' must be one finite number > 0, not c(0.1, 0.2)"),
    list(list(h = -0.1), "h", "'h' must be one finite number > 0, not -0.1"),
    list(list(h = 0), "h", "'h' must be one finite number > 0, not 0"),
    list(list(h = NA), "h", "'h' must be one finite number > 0, not NA"),
    list(list(h = 1e200), "h", "'h' = 1e+200 gives a step h^2 = Inf outside the range of doubles"),
    list(list(h = NULL, dt = -1), "dt", "'dt' must be one finite number > 0, not -1"),
    list(list(dt = 0.25), "dt", "give the step as 'h' or as 'dt', not both"),
    list(list(h = NULL), "dt", paste("give the step as 'dt' (or 'h'), with 'nTimes' or a 'horizon';",
                                         "or 'horizon' with 'nTimes'; or a 'grid' of times")),
    list(list(horizon = 2), "horizon", "give 'nTimes' or a 'horizon' with the step, not both"),
    list(list(nTimes = NULL, horizon = 1.1), "horizon",
         "'horizon' = 1.1 is not a whole number of steps of 0.25 (4.4 steps)"),
    list(list(grid = c(0, 1)), "h", "give either 'grid' or 'h' and 'nTimes', not both"),
    list(list(h = NULL, nTimes = NULL, grid = c(0, 2, 1), method = "exact"), "grid",
         "'grid' must be increasing, but element 3 (1) follows 2"),
    list(list(h = NULL, nTimes = NULL, grid = c(0, 0.5, 2), method = "euler"), "grid",
         "'grid' is irregular: the Euler schemes need equal steps; use method = \"exact\""),
    list(list(rows = c(3, 2)), "rows", "'rows' must be increasing row numbers from 1 to nTimes (5)"),
    list(list(times = 6), "times", "'times' must be increasing row numbers from 1 to nTimes (5)"),
    list(list(rows = 2, at = 1), "at", "give the rows to keep by one of 'rows' and 'at', not both"),
    list(list(at = 0.3), "at", "'at' must be times of the path, from 0 to 1; 0.3 is not one"),
    list(list(noise = "both"), "noise", "'noise' must be one of \"per-component\", \"shared\"")
  )
  for (f in c("ou_euler", "ou_paths", "ou_path")) {
    for (case in cases) {
      label <- sprintf("%s: %s", f, case[[3]])
      e <- refusal(f, case[[1]], case[[2]], case[[3]], info = label)
      expect_identical(e$call[[1]], as.name(f), label = label)
    }
  }
})

test_that("ou_paths() refuses bad counts, threads, options and clusters before drawing anything", {
  cases <- list(
    list(list(nPaths = 2.5), list(), "nPaths", "'nPaths' must be a whole number from 1 to 2147483647, not 2.5"),
    list(list(threads = 0), list(), "threads", "'threads' must be a whole number from 1 to 2147483647, not 0"),
    list(list(cl = "localhost"), list(), "cl", "'cl' must be NULL, \"future\" or a cluster made by the parallel package"),
    list(list(cl = structure(list(), class = c("SOCKcluster", "cluster"))), list(), "cl", "'cl' has no workers")
  )
  for (value in list(0, NA, "2", TRUE, c(2, 3), 2.5)) {
    cases[[length(cases) + 1]] <- list(list(), list(pathwick.threads = value), "threads", sprintf(
      "option 'pathwick.threads' (the default of 'threads') must be a whole number from 1, not %s",
      pathwick:::describe_value(value)))
  }
  for (case in cases) {
    withr::with_options(case[[2]], refusal("ou_paths", case[[1]], case[[3]], case[[4]]))
  }
  # Given threads make the option irrelevant.
  withr::with_options(list(pathwick.threads = "2"), expect_silent(ou_paths(0, -1, 1, h = 1, nTimes = 2, nPaths = 1,
                                                                           threads = 1)))
})

test_that("the likelihood, the fit and the summaries refuse an unsound pathwick.threads as ou_paths() does", {
  P <- ou_paths(0, -1, 1, dt = 0.1, nTimes = 20, nPaths = 3, noise = "shared", threads = 1)
  calls <- list(ou_loglik = function() ou_loglik(P, 0, -1, 1), ou_fit = function() ou_fit(P),
                summary = function() summary(P), plot = function() plot(P))
  for (name in names(calls)) {
    withr::with_options(list(pathwick.threads = "abc"),
                        expect_refusal(calls[[name]](), "threads", "option 'pathwick.threads'", info = name))
  }
})

test_that("a matrix may be anything R users hold one in, and gives the same path as the plain matrix", {
  run <- function(...) seeded(4, function() ou_euler(..., h = 0.5, nTimes = 6, noise = "shared"))$value
  A <- matrix(c(-1, 0, 1, -2), 2)
  B <- matrix(c(1, 0, 0, 1), 2)
  want <- run(c(0, 1), A, B)
  cases <- list(
    list(c(0L, 1L), matrix(c(-1L, 0L, 1L, -2L), 2), B == 1),
    list(c(0, 1), as.data.frame(A), data.frame(a = c(TRUE, FALSE), b = c(FALSE, TRUE))),
    list(c(0, 1), Matrix::Matrix(A), Matrix::Diagonal(2)),
    list(matrix(c(0, 1), 1), A, Matrix::Matrix(B, sparse = TRUE))
  )
  for (case in cases) expect_identical(as.matrix(do.call(run, case)), as.matrix(want))
  # A single number is a 1 x 1 matrix.
  expect_identical(as.matrix(run(0, -1, 2)), as.matrix(run(0, matrix(-1), matrix(2))))
})

test_that("the ways of giving time give the same numbers as h and nTimes, on the same time axis", {
  # The call in h takes the core's scheme; the others are given it.
  run <- function(...) seeded(6, function() ou_paths(c(0, 1), -diag(2), diag(2), nPaths = 2, threads = 1, ...))
  core <- function(...) run(..., noise = "per-component", method = "euler")
  old <- run(h = 0.5, nTimes = 9)
  ways <- list(
    list(dt = 0.25, nTimes = 9), list(dt = 0.25, horizon = 2), list(horizon = 2, nTimes = 9),
    list(grid = seq(0, 2, by = 0.25)), list(h = 0.5, horizon = 2)
  )
  for (way in ways) {
    got <- do.call(core, way)
    expect_identical(as.array(got$value), as.array(old$value), label = deparse(way))
    expect_identical(got$seed, old$seed)
    expect_identical(time(got$value), 0:8 / 4, label = deparse(way))
  }
  # Kept rows by number, by their old name, and by time; a start time moves the axis only.
  kept <- run(h = 0.5, nTimes = 9, rows = c(1, 3, 9))$value
  expect_identical(as.array(kept), as.array(old$value)[c(1, 3, 9), , ])
  expect_identical(as.array(run(h = 0.5, nTimes = 9, times = c(1, 3, 9))$value), as.array(kept))
  expect_identical(as.array(core(dt = 0.25, horizon = 2, at = c(0, 0.5, 2))$value), as.array(kept))
  shifted <- run(h = 0.5, nTimes = 9, t0 = 10, at = c(10, 10.5, 12))$value
  expect_identical(as.array(shifted), as.array(kept))
  expect_identical(time(shifted), c(10, 10.5, 12))
})

test_that("the default noise with a B that correlates is said once a session, and not when noise is given", {
  told <- pathwick:::told
  withr::defer(told$default_noise <- TRUE)
  told$default_noise <- NULL
  B <- matrix(c(1, 0.5, 0, 1), 2)
  run <- function(...) ou_euler(c(0, 0), -diag(2), B, h = 0.1, nTimes = 3, ...)
  expect_silent(run(noise = "per-component"))
  expect_silent(ou_euler(c(0, 0), -diag(2), diag(2), h = 0.1, nTimes = 3))
  w <- tryCatch(run(), warning = identity)
  expect_s3_class(w, "pathwick_warning")
  expect_identical(w$argument, "noise")
  expect_match(conditionMessage(w), "noise = \"shared\"", fixed = TRUE)
  expect_identical(w$call[[1]], quote(ou_euler))
  expect_silent(run())
  expect_silent(ou_paths(c(0, 0), -diag(2), B, h = 0.1, nTimes = 3, nPaths = 2))
})

test_that("an Euler path that leaves the range of doubles warns once, with the time it happened", {
  # A step of dt A = -30 multiplies the deviation by -29 a step.
  w <- tryCatch(ou_euler(0, -300, 1, x0 = 1, dt = 0.1, nTimes = 400), warning = identity)
  expect_s3_class(w, "pathwick_warning")
  expect_match(conditionMessage(w), "the path left the range of doubles by time 21.1 (row 212)", fixed = TRUE)
  w <- tryCatch(ou_paths(0, -300, 1, x0 = 1, dt = 0.1, nTimes = 400, nPaths = 3, rows = c(1, 300, 400),
                         method = "euler"),
                warning = identity)
  expect_match(conditionMessage(w), "3 of 3 paths left the range of doubles by time 29.9 (row 300)", fixed = TRUE)
  expect_silent(ou_euler(0, -300, 1, x0 = 1, dt = 0.1, nTimes = 400, method = "exact"))
})

test_that("every count is refused by one check, in one form, naming the argument and what came", {
  x <- ou_paths(0, -1, 1, h = 0.5, nTimes = 4, nPaths = 2)
  fit <- ou_fit(ou_paths(0, -1, 1, h = 0.5, nTimes = 50, nPaths = 4))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  cases <- list(
    list(quote(ou_paths(0, -1, 1, h = 1, nTimes = 2, nPaths = 2^31)), "nPaths",
         "'nPaths' must be a whole number from 1 to 2147483647, not 2147483648"),
    list(quote(ou_stream_seeds(TRUE)), "nPaths", "'nPaths' must be a whole number from 1 to 2147483647, not TRUE"),
    list(quote(ou_paths(0, -1, 1, h = 1, nTimes = 2, nPaths = 2, threads = 1.5)), "threads",
         "'threads' must be a whole number from 1 to 2147483647, not 1.5"),
    list(quote(simulate(fit, nsim = NA)), "nsim", "'nsim' must be a whole number from 1 to 2147483647, not NA"),
    list(quote(plot(x, paths = 1.5)), "paths", "'paths' must be a whole number from 0 to 2147483647, not 1.5"),
    list(quote(plot(x, paths = Inf)), "paths", "'paths' must be a whole number from 0 to 2147483647, not Inf"),
    list(quote(ou_euler(0, -1, 1, h = 1, nTimes = "3")), "nTimes",
         "'nTimes' must be one whole number from 1 to 2147483647, not \"3\"")
  )
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]])
  # nTimes is read as the core reads it: TRUE is 1 row.
  expect_identical(dim(ou_euler(0, -1, 1, h = 1, nTimes = TRUE)), c(1L, 1L))
})

test_that("times =, the old name of rows =, is said once a session, naming times, and keeps the same rows", {
  told <- pathwick:::told
  withr::defer(told$times_renamed <- TRUE)
  told$times_renamed <- NULL
  run <- function(...) seeded(2, function() ou_euler(c(0, 1), -diag(2), diag(2), h = 0.5, nTimes = 9, ...))
  kept <- run(rows = c(1, 3, 9))
  # A refused call is not told.
  expect_refusal(ou_euler(c(0, 1), -diag(2), diag(2), h = 0.5, nTimes = 9, times = 10), "times", "from 1 to nTimes (9)")
  expect_null(told$times_renamed)
  warned <- list()
  got <- withCallingHandlers(run(times = c(1, 3, 9)), warning = function(w) {
    warned[[length(warned) + 1]] <<- w
    invokeRestart("muffleWarning")
  })
  expect_identical(got, kept)
  expect_length(warned, 1)
  w <- warned[[1]]
  expect_s3_class(w, "pathwick_warning")
  expect_identical(w$argument, "times")
  expect_match(conditionMessage(w), "'times' is the old name of 'rows'", fixed = TRUE)
  expect_match(conditionMessage(w), "'rows =',.*'at ='")
  expect_identical(w$call[[1]], quote(ou_euler))
  # Once a session: not again, by either simulator.
  expect_silent(run(times = c(1, 3, 9)))
  expect_silent(ou_paths(c(0, 1), -diag(2), diag(2), h = 0.5, nTimes = 9, nPaths = 2, times = c(1, 9), threads = 1))
  told$times_renamed <- NULL
  w <- tryCatch(ou_paths(c(0, 1), -diag(2), diag(2), h = 0.5, nTimes = 9, nPaths = 2, times = 9, threads = 1),
                warning = identity)
  expect_s3_class(w, "pathwick_warning")
  expect_identical(w$argument, "times")
  expect_identical(w$call[[1]], quote(ou_paths))
  # rows = and at = are not the old name.
  told$times_renamed <- NULL
  expect_silent(run(rows = c(1, 9)))
  expect_silent(run(at = c(0, 2)))
  expect_null(told$times_renamed)
})
