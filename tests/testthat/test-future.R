# Paths on the user's future plan: the serial array, whatever the plan, with
# progress as the blocks come back.

future_args <- list(mu = c(a = 0, b = 1), A = matrix(c(-1, 0.3, 0, -2), 2), B = diag(2), dt = 0.01, nTimes = 40,
                    noise = "shared")
future_run <- function(...) seeded(5, function() do.call(ou_paths, c(future_args, list(...))))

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
                        dt = future_args$dt, nTimes = future_args$nTimes, noise = "shared", call = NULL)
  model <- engine_model(record)
  seen <- numeric()
  paths <- future_paths(model, needs = core_needs(model), seed = 7L, which = 1:9, normals = RNGkind()[2:3],
                        threads = threads_wanted(1, call = NULL), progress = function(done) seen <<- c(seen, done),
                        call = NULL)
  expect_identical(as.array(paths), as.array(core_paths(model, seed = 7L, which = 1:9, threads = 1)))
  expect_false(is.unsorted(seen))
  expect_identical(seen[length(seen)], 9 * core_needs(model)$work)
})
