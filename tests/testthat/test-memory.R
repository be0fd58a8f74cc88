# Nothing the core holds outlives a call: R's memory use after many calls is
# where it was before, whether the calls returned a path or were refused after
# converting a large input.  A refusal that skipped releasing would leave each
# converted copy (here 0.8 to 1.3 MB) behind.
used_mb <- function() sum(gc(full = TRUE)[, 2])

expect_nothing_held <- function(call, times = sized(quick = 100, full = 1000)) {
  call()  # the first call may cache what stays for the process
  before <- used_mb()
  for (i in seq_len(times)) call()
  expect_lt(used_mb() - before, 5)
}

test_that("refused calls hold nothing, whichever check refuses them", {
  skip_on_cran()
  big <- seq_len(1e5)                # integer: converted to a new double copy
  big_matrix <- matrix(seq_len(400^2), 400)
  refusals <- list(
    list(mu = big, A = "x"),
    list(mu = big, A = 1:4),
    list(mu = 1:2, A = big_matrix, B = list()),
    list(mu = 1:2, A = big_matrix, B = 1:4),
    list(mu = seq_len(500), A = big_matrix),
    list(mu = 1:2, B = big_matrix, x0 = 1L),
    list(x0 = big, h = "a"),
    list(x0 = big, nTimes = 0),
    list(mu = 1:2, A = big_matrix, nTimes = 2^30)
  )
  valid <- list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), h = 0.1, nTimes = 5)
  for (changes in sized(quick = refusals[c(1, 4, 9)], full = refusals)) {
    args <- utils::modifyList(valid, changes)
    expect_nothing_held(function() try(do.call(core, args), silent = TRUE))
  }
})

test_that("successful calls hold nothing beyond their result", {
  skip_on_cran()
  A <- matrix(seq_len(400^2), 400)   # converted on every call
  expect_nothing_held(function() core(1:2, A, A, c(1, 2), 0.1, 50))
})

test_that("the class and time axis are added without copying the result", {
  skip_on_cran()
  skip_if_not(capabilities("profmem"))
  # The allocations of 1 MB or more made by `caller` or the functions it calls.
  large_allocations <- function(caller, f) {
    f()
    log <- tempfile()
    utils::Rprofmem(log, threshold = 1e6)
    f()
    utils::Rprofmem(NULL)
    sum(grepl(sprintf('^[0-9]+ :.*"%s"', caller), readLines(log)))
  }
  expect_identical(large_allocations("ou_euler", function() ou_euler(0, matrix(-1), matrix(1), h = 0.1, nTimes = 1e6)), 1L)
  expect_identical(large_allocations("ou_paths", function() {
    ou_paths(c(0, 1), -diag(2), diag(2), h = 0.1, nTimes = 1e5, nPaths = 4, threads = 2)
  }), 1L)
})

# The workers write the paths into memory that R adopts as the result while
# they run, or, for a result below 2^17 values, into memory whose values are
# copied into R's vector afterwards (src/early_result.h).  Both ways give the
# values of each path made alone, and the result is an ordinary vector.
test_that("paths written before R allocates the result are the paths made alone", {
  # 131070 and 131072 values, then more, made alone each below 2^17.
  cases <- data.frame(n = c(1, 1, 1, 3, 2), paths = c(3, 4, 9, 5, 7), nTimes = c(43690, 32768, 15000, 10000, 10001),
                      kind = c("Inversion", "Inversion", "Box-Muller", "Inversion", "fast"))
  for (r in seq_len(nrow(cases))) {
    n <- cases$n[r]
    kind <- cases$kind[r]
    args <- list(mu = seq_len(n) / 4, A = -diag(n) - 0.1, B = diag(n) / 2, h = 0.1, nTimes = cases$nTimes[r],
                 nPaths = cases$paths[r], threads = 2, noise = "per-component",
                 normals = if (kind == "fast") "fast")
    old <- RNGkind("L'Ecuyer-CMRG", if (kind == "fast") "Inversion" else kind)
    set.seed(r)
    all <- do.call(ou_paths, args)
    alone <- lapply(seq_len(cases$paths[r]), function(k) {
      set.seed(r)
      do.call(ou_paths, c(args, list(which = k)))
    })
    RNGkind(old[1], old[2])
    info <- sprintf("case %d: %d values", r, length(all))
    expect_identical(dim(all), as.integer(c(cases$nTimes[r], n, cases$paths[r])), info = info)
    for (k in seq_along(alone)) expect_identical(unclass(all)[, , k, drop = FALSE], unclass(alone[[k]])[, , 1, drop = FALSE], info = info)
  }
})

test_that("a result R adopted from the workers behaves as R's own vector and is freed", {
  skip_on_cran()
  make <- function() {
    set.seed(11)
    ou_paths(c(0, 1), -diag(2), diag(2), h = 0.1, nTimes = 5e4, nPaths = 4, threads = 2, noise = "per-component")
  }
  x <- make()
  expect_identical(unserialize(serialize(x, NULL)), x)
  y <- x
  y[1, 1, 1] <- 99
  expect_identical(x, make())
  expect_identical(as.vector(x) * 2, as.vector(make()) * 2)
  expect_nothing_held(function() make(), times = sized(quick = 20, full = 100))
})

test_that("a result R cannot hold stops the workers, holds nothing, and the next call is as ever", {
  skip_on_cran()
  skip_if_not(exists("mem.maxVSize", baseenv()))
  make <- function(nTimes) {
    set.seed(5)
    ou_paths(0, matrix(-1), matrix(1), h = 0.1, nTimes = nTimes, nPaths = 8, threads = 2, noise = "per-component")
  }
  small <- make(2000)
  limit <- mem.maxVSize()
  on.exit(mem.maxVSize(limit))
  refused <- function() {
    # A limit 16 MB above the vector heap's trigger (R ignores one below
    # it), a result 16 MB beyond the limit.
    heap <- gc()[2, 4] + 16
    mem.maxVSize(heap)
    on.exit(mem.maxVSize(limit))
    expect_error(make(ceiling((heap + 16) * 2^20 / 64)), "vector memory", class = "error")
  }
  refused()
  expect_nothing_held(refused, times = 5)
  expect_identical(make(2000), small)
})

test_that("the filter's likelihood reads x where it is, without a copy", {
  skip_on_cran()
  skip_if_not(capabilities("profmem"))
  set.seed(5)
  grid <- cumsum(stats::runif(2e5, 0.01, 0.2))
  x <- matrix(stats::rnorm(2e5), ncol = 1)
  x[c(3, 70)] <- NA
  f <- function() ou_loglik(x, 0, -1, 1, noise = "shared", grid = grid, error = 0.1, threads = 1)
  f()
  log <- tempfile()
  utils::Rprofmem(log, threshold = 1e6)
  f()
  utils::Rprofmem(NULL)
  # x and the grid are 1.6 MB each: an allocation of 1 MB by the data's
  # reading itself, or by its unlist(), is a copy of one of them.
  copies <- grep('^[0-9]+ :("unlist" )?"observed_paths"', readLines(log), value = TRUE)
  expect_identical(copies, character())
})

# The memory of a freed result that R adopted stays with the package for the
# next result that fits (src/result_memory.h): written over, it holds the new
# paths and nothing of the old, whatever the sizes, and what is kept is
# bounded.  Each path made alone (10^5 values) is below the adopted size, so
# it comes from memory of R's own.
test_that("a freed result's memory holds the next result's paths, and the memory kept is bounded", {
  skip_on_cran()
  make <- function(nTimes, which = seq_len(8), seed = 3) {
    set.seed(seed)
    ou_paths(0.5, matrix(-1), matrix(1), h = 0.1, nTimes = nTimes, nPaths = 8, which = which, threads = 2,
             noise = "per-component")
  }
  # Made twice: the second result in the first's memory, then smaller ones
  # in the larger blocks.
  for (nTimes in c(1e5, 1e5, 9e4, 6e4)) {
    x <- make(1e5, seed = 9)
    rm(x)
    invisible(gc(FALSE))
    kept <- core_kept_results()[["blocks"]]
    expect_gte(kept, 1)
    y <- make(nTimes)
    expect_identical(core_kept_results()[["blocks"]], kept - 1, info = sprintf("nTimes %g", nTimes))
    for (k in c(1, 5, 8)) {
      expect_identical(unclass(y)[, , k, drop = FALSE], unclass(make(nTimes, which = k))[, , 1, drop = FALSE],
                       info = sprintf("nTimes %g, path %d", nTimes, k))
    }
    rm(y)
    invisible(gc(FALSE))
  }
  held <- lapply(c(1e5, 1.1e5, 1.2e5, 1.3e5, 1.4e5, 1.5e5), make)
  rm(held)
  invisible(gc(FALSE))
  expect_lte(core_kept_results()[["blocks"]], 4)
  expect_lte(core_kept_results()[["bytes"]], 2^31)
})

# A result R adopted is freed by a function of the package's library: R may
# collect it after the package is unloaded, library and all, as development
# tools do when they reload it.  The library then stays loaded while R holds
# such results, and a reload makes the same paths.
test_that("results outlive the unloading of the package's library", {
  skip_on_cran()
  skip_if_not_installed("callr")
  outcome <- tryCatch(callr::r(function() {
    library(pathwick)
    make <- function() {
      set.seed(4)
      ou_paths(0.5, matrix(-1), matrix(1), h = 0.1, nTimes = 1e5, nPaths = 8, threads = 2,
               noise = "per-component")
    }
    unload <- function() {
      where <- dirname(getNamespaceInfo("pathwick", "path"))
      unloadNamespace("pathwick")
      library.dynam.unload("pathwick", file.path(where, "pathwick"))
    }
    x <- make()
    held <- make()
    unload()
    rm(x)
    invisible(gc())
    library(pathwick)
    again <- identical(make(), held)
    rm(held)
    invisible(gc())
    unload()
    invisible(gc())
    again
  }), error = function(e) conditionMessage(e))
  expect_identical(outcome, TRUE)
})
