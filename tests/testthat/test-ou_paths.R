paths_args <- list(mu = c(a = 0, b = 1), A = -diag(2), B = diag(2), h = 0.1, nTimes = 30)

with_paths <- function(seed, ...) seeded(seed, function() do.call(ou_paths, c(paths_args, list(...))))

# Path p of ou_paths() is the core's path on stream p, its kept rows.
core_on_stream <- function(args, stream, times = NULL) {
  path <- on_stream(stream, function() do.call(core, args[c("mu", "A", "B", "x0", "h", "nTimes")]))
  path[times %||% seq_len(nrow(path)), , drop = FALSE]
}

test_that("every path is the core's path on its stream, whatever the threads, rows and normal kind", {
  local_rng_kind()
  cases <- expand.grid(n = c(1:9, 17), kind = c("Inversion", "Box-Muller", "Kinderman-Ramage"),
                       stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    n <- cases$n[r]
    suppressWarnings(RNGkind("Mersenne-Twister", cases$kind[r]))
    args <- ou_case(n = n, nTimes = 7, h = 0.6, seed = r)
    times <- if (r %% 2) NULL else c(2, 5, 7)
    got <- lapply(1:2, function(threads) {
      seeded(r, function() do.call(ou_paths, c(args, list(nPaths = 5, threads = threads, times = times))))$value
    })
    streams <- seeded(r, function() ou_stream_seeds(5))$value
    want <- simplify2array(lapply(streams, core_on_stream, args = args, times = times))
    for (threads in 1:2)
      expect_identical(as.array(got[[threads]]), want, label = sprintf("n = %d, %s, %d threads", n, cases$kind[r], threads))
    suppressWarnings(RNGkind("Mersenne-Twister"))
  }
})

test_that("paths are reproducible, differ from each other, and each can be made alone", {
  all <- with_paths(7, nPaths = 4)$value
  expect_identical(dim(all), c(30L, 2L, 4L))
  expect_identical(dimnames(all), list(NULL, c("a", "b"), NULL))
  expect_identical(with_paths(7, nPaths = 4)$value, all)
  expect_false(any(duplicated(lapply(1:4, function(p) all[, , p]))))
  expect_identical(with_paths(7, nPaths = 4, which = c(3, 1))$value, all[, , c(3, 1)])
  # Far streams are reached by a jump, not a walk through the ones before.
  far <- with_paths(7, nPaths = 2^31 - 1, which = c(2^31 - 1, 1))$value
  expect_identical(far[, , 2], all[, , 1])
  expect_identical(with_paths(7, nPaths = 4, times = c(1, 30))$value, all[c(1, 30), , ])
})

test_that("ou_paths() draws one uniform from the caller's generator and nothing else", {
  local_rng_kind()
  for (kinds in list(c("Wichmann-Hill", "Inversion"), c("Mersenne-Twister", "Box-Muller"),
                     c("Knuth-TAOCP-2002", "Ahrens-Dieter"))) {
    RNGkind(kinds[1], kinds[2])
    # A Box-Muller pair half drawn before the call is still pending after it.
    got <- seeded(5, function() { rnorm(1); ou_paths(c(0, 1), -diag(2), diag(2), h = 1, nTimes = 3, nPaths = 2); rnorm(1) })
    want <- seeded(5, function() { rnorm(1); runif(1); rnorm(1) })
    expect_identical(got, want)
    expect_identical(RNGkind()[1:2], kinds)
  }
})

test_that("a refused call changes nothing of the caller's generator", {
  local_rng_kind()
  RNGkind("Mersenne-Twister", "Box-Muller")
  cases <- list(
    list(list(nPaths = 0), "nPaths"), list(list(nPaths = 2.5), "nPaths"),
    list(list(nPaths = NA), "nPaths"), list(list(nPaths = "3"), "nPaths"),
    list(list(nPaths = 3, cl = "localhost"), "cl"),
    list(list(nPaths = 3, which = 4), "which"), list(list(nPaths = 3, which = numeric()), "which"),
    list(list(nPaths = 3, threads = 0), "threads"),
    list(list(nPaths = 3, times = c(3, 2)), "times"), list(list(nPaths = 3, times = 31), "times"),
    list(list(nPaths = 3, h = "a"), "h"), list(list(nPaths = 3, A = 1:4), "A")
  )
  for (case in cases) {
    set.seed(8)
    rnorm(1)  # leaves half a pair pending
    e <- expect_refusal(do.call("ou_paths", utils::modifyList(paths_args, case[[1]])), case[[2]])
    expect_identical(e$call[[1]], quote(ou_paths))
    expect_identical(rnorm(1), seeded(8, function() rnorm(2))$value[2])
  }
  # Nor its absence.
  rm(".Random.seed", envir = globalenv())
  expect_error(ou_paths(0, diag(1), diag(1), h = 1, nTimes = 2, nPaths = 0), class = "pathwick_error")
  expect_false(exists(".Random.seed", envir = globalenv()))
})

test_that("imaginary parts dropped are one warning for the whole call", {
  expect_warning(
    ou_paths(1i, diag(1), diag(1), h = 1, nTimes = 3, nPaths = 4),
    "^'mu', 'x0': imaginary parts discarded in coercion$", class = "pathwick_warning"
  )
})

test_that("the compiled code reports progress in work, as it is done", {
  seen <- numeric()
  model <- engine_list(mu = 0, A = matrix(-1), B = matrix(1), x0 = 0, noise_scale = 0.1, nTimes = 3e5 + 1, rows = NULL,
                       noise = "per-component")
  paths <- core_paths(model, seed = 1L, which = 1:40, threads = 2L, progress = function(done) seen <<- c(seen, done))
  expect_identical(dim(paths), c(300001L, 1L, 40L))
  expect_gt(length(seen), 0)
  expect_false(is.unsorted(seen))
  expect_lte(max(seen), 40 * core_needs(model)$work)
})

test_that("paths are the same serially and on socket and fork clusters", {
  skip_on_cran()
  skip_if_quick("socket and fork clusters")
  serial <- with_paths(5, nPaths = 7, times = c(1, 10, 30))
  socket <- parallel::makePSOCKcluster(2)
  on_socket <- with_paths(5, nPaths = 7, times = c(1, 10, 30), cl = socket)
  # The workers get the scheme's matrices and its noise layout.
  exact <- list(nPaths = 7, times = c(1, 10, 30), noise = "shared", method = "exact")
  exact_on_socket <- do.call(with_paths, c(5, exact, list(cl = socket)))
  # A worker's unsound option is refused, naming the worker, before anything
  # is drawn; given threads make it irrelevant.
  parallel::clusterEvalQ(socket, options(pathwick.threads = 2.5))
  set.seed(6)
  expect_refusal(do.call(ou_paths, c(paths_args, list(nPaths = 3, cl = socket))), "cl",
                 "^worker 1 of 'cl': option 'pathwick.threads'", fixed = FALSE)
  expect_identical(with_paths(5, nPaths = 7, times = c(1, 10, 30), cl = socket, threads = 1), serial)
  parallel::stopCluster(socket)  # one cluster at a time: no more than 2 workers at once
  expect_identical(on_socket, serial)
  expect_identical(exact_on_socket, do.call(with_paths, c(5, exact)))
  if (.Platform$OS.type == "unix") {
    fork <- parallel::makeForkCluster(2)
    expect_identical(with_paths(5, nPaths = 7, times = c(1, 10, 30), cl = fork, threads = 2), serial)
    parallel::stopCluster(fork)
  }
  # A worker without pathwick is named before anything is drawn.  Its only
  # library is R's own (--no-environ: Debian's Renviron.site would add the
  # site library whatever R_LIBS_SITE says).
  none <- file.path(tempdir(), "no-library")
  bare <- withr::with_envvar(c(R_LIBS = "", R_LIBS_USER = none, R_LIBS_SITE = none),
                             parallel::makePSOCKcluster(1, rscript_args = "--no-environ"))
  on.exit(parallel::stopCluster(bare), add = TRUE)
  set.seed(6)
  expect_refusal(do.call(ou_paths, c(paths_args, list(nPaths = 3, cl = bare))), "cl",
                 "worker 1 of 'cl' does not have pathwick installed", fixed = FALSE)
})

