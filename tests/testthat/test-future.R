# Paths on the user's future plan: the serial array, whatever the plan, with
# progress as the blocks come back.

future_args <- list(mu = c(a = 0, b = 1), A = matrix(c(-1, 0.3, 0, -2), 2), B = diag(2), dt = 0.01, nTimes = 40,
                    noise = "shared", method = "euler")
future_run <- function(...) seeded(5, function() do.call(ou_paths, utils::modifyList(future_args, list(...))))

test_that("a future plan gives the serial array and moves the caller's generator as serially", {
  skip_on_cran()
  skip_if_quick("the workers of a multisession plan")
  skip_if_not_installed("future")
  serial <- future_run(nPaths = 9, rows = c(1, 20, 40), threads = 1)
  exact <- future_run(nPaths = 9, method = "exact", threads = 1)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(future_run(nPaths = 9, rows = c(1, 20, 40), cl = "future"), serial)
  future::plan(future::multisession, workers = 2)
  expect_identical(future_run(nPaths = 9, rows = c(1, 20, 40), cl = "future"), serial)
  expect_identical(future_run(nPaths = 9, method = "exact", cl = "future", threads = 2), exact)
  # Progress rises to the whole of the work, block by block.
  record <- check_model(mu = future_args$mu, A = future_args$A, B = future_args$B, x0 = future_args$mu,
                        dt = future_args$dt, nTimes = future_args$nTimes, noise = "shared", method = "euler",
                        call = NULL)
  model <- engine_model(record)
  seen <- numeric()
  paths <- future_paths(model, needs = core_needs(model), seed = 7L, which = 1:9, normals = RNGkind()[2:3],
                        threads = threads_wanted(1, call = NULL), progress = function(done) seen <<- c(seen, done),
                        call = NULL)
  expect_identical(as.array(paths), as.array(core_paths(model, seed = 7L, which = 1:9, threads = 1)))
  expect_false(is.unsorted(seen))
  expect_identical(seen[length(seen)], 9 * core_needs(model)$work)
})

test_that("a future plan's workers are heard before the caller's generator moves", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  run <- function(...) do.call(ou_paths, c(future_args, list(nPaths = 9, cl = "future"), list(...)))
  # The plan's workers are a socket cluster's, so that the test can set
  # their options: a future undoes only what its own expression changes.
  socket <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(socket), add = TRUE, after = FALSE)
  parallel::clusterEvalQ(socket, options(pathwick.threads = 0))
  future::plan(future::cluster, workers = socket)
  expect_refusal(run(), "cl", "a worker of the future plan: option 'pathwick.threads' (the default of 'threads')")
  # Given threads make the option irrelevant.
  serial <- future_run(nPaths = 9, threads = 1)
  expect_identical(future_run(nPaths = 9, cl = "future", threads = 1), serial)
  future::plan(future::sequential)
  expect_identical(unlist(parallel::clusterEvalQ(socket, 1)), c(1, 1))  # the plan left the cluster in step
  # A worker with future but without pathwick: a library of future and
  # what it imports, and R's own (--no-environ: Debian's Renviron.site would
  # add the site library whatever R_LIBS_SITE says).
  library <- file.path(tempdir(), "future-only")
  dir.create(library, showWarnings = FALSE)
  for (p in c("future", "digest", "globals", "listenv", "parallelly")) {
    file.symlink(system.file(package = p), file.path(library, p))
  }
  none <- file.path(tempdir(), "no-library")
  bare <- withr::with_envvar(c(R_LIBS = library, R_LIBS_USER = none, R_LIBS_SITE = none),
                             parallel::makePSOCKcluster(1, rscript_args = "--no-environ"))
  on.exit(parallel::stopCluster(bare), add = TRUE, after = FALSE)
  expect_false(parallel::clusterEvalQ(bare, requireNamespace("pathwick", quietly = TRUE))[[1]])
  future::plan(future::cluster, workers = bare)
  expect_refusal(run(), "cl", "a worker of the future plan does not have pathwick installed")
  future::plan(future::sequential)
})

test_that("a future worker the check does not reach refuses its batch, and the call moves nothing", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  socket <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(socket), add = TRUE, after = FALSE)
  parallel::clusterEvalQ(socket, options(pathwick.threads = 0))
  future::plan(future::cluster, workers = socket)
  # As if the workers had been busy with the caller's own futures when
  # they were asked.
  ns <- asNamespace("pathwick")
  check <- get("check_future_workers", envir = ns)
  unlockBinding("check_future_workers", ns)
  assign("check_future_workers", function(threads, call) NULL, envir = ns)
  on.exit({
    assign("check_future_workers", check, envir = ns)
    lockBinding("check_future_workers", ns)
  }, add = TRUE, after = FALSE)
  expect_refusal(do.call(ou_paths, c(future_args, list(nPaths = 9, cl = "future"))), "cl",
                 "a worker of the future plan: option 'pathwick.threads'")
  # Every batch was collected: the workers are free and in step.
  future::plan(future::sequential)
  expect_identical(unlist(parallel::clusterEvalQ(socket, 1)), c(1, 1))
})

test_that("a worker's reply is judged the same for clusters and futures", {
  version <- as.character(utils::packageVersion("pathwick"))
  cases <- list(
    list(reply = list(token = "t"), given = TRUE, problem = "w does not have pathwick installed: install it there"),
    list(reply = list(version = "0.0.1"), given = TRUE,
         problem = sprintf("w has pathwick 0.0.1, this session %s: install the same on both", version)),
    list(reply = list(version = version, threads_problem = "bad option"), given = FALSE,
         problem = "w: bad option; set it there, or give 'threads'"),
    list(reply = list(version = version, threads_problem = "bad option"), given = TRUE, problem = NULL),
    list(reply = list(version = version), given = FALSE, problem = NULL)
  )
  for (case in cases) expect_identical(worker_problem(case$reply, version, case$given, "w"), case$problem)
  # A worker's own account of itself, here in this session.
  expect_identical(worker_hello("t"), list(token = "t", version = version, threads_problem = NULL))
  withr::local_options(pathwick.threads = 0)
  expect_match(worker_hello("t")$threads_problem, "^option 'pathwick.threads'")
})

test_that("a worker with another pathwick is named before anything is drawn, on a future plan or a cluster", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # A library of future, what it imports, and a pathwick 0.0.1 that holds
  # nothing: not even the check of the option pathwick.threads.
  library <- file.path(tempdir(), "other-pathwick")
  source <- file.path(tempdir(), "other-pathwick-source", "pathwick")
  dir.create(library, showWarnings = FALSE)
  dir.create(source, recursive = TRUE, showWarnings = FALSE)
  writeLines(c("Package: pathwick", "Version: 0.0.1", "Title: Another Version", "Description: Another version.",
               "License: GPL-3", "Author: Nobody", "Maintainer: Nobody <nobody@example.org>"),
             file.path(source, "DESCRIPTION"))
  writeLines("", file.path(source, "NAMESPACE"))
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(library),
                                                      shQuote(source)), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  for (p in c("future", "digest", "globals", "listenv", "parallelly")) {
    file.symlink(system.file(package = p), file.path(library, p))
  }
  none <- file.path(tempdir(), "no-library")
  other <- withr::with_envvar(c(R_LIBS = library, R_LIBS_USER = none, R_LIBS_SITE = none),
                              parallel::makePSOCKcluster(1, rscript_args = "--no-environ"))
  on.exit(parallel::stopCluster(other), add = TRUE, after = FALSE)
  version <- as.character(utils::packageVersion("pathwick"))
  expect_refusal(do.call(ou_paths, c(future_args, list(nPaths = 3, cl = other))), "cl",
                 sprintf("worker 1 of 'cl' has pathwick 0.0.1, this session %s", version))
  future::plan(future::cluster, workers = other)
  expect_refusal(do.call(ou_paths, c(future_args, list(nPaths = 3, cl = "future"))), "cl",
                 sprintf("a worker of the future plan has pathwick 0.0.1, this session %s", version))
  future::plan(future::sequential)
})
