test_that("an R error raised while converting input reaches R as an error", {
  withr::local_options(warn = 2)  # the coercion warning becomes an R error
  set.seed(13)
  before <- random_seed()
  expect_error(core(complex(real = 0, imaginary = 1), diag(1), diag(1), 0, 1, 2), "imaginary parts", class = "simpleError")
  expect_identical(random_seed(), before)
})

test_that("an interrupt stops a long path, holds nothing and leaves the generator where its draws moved it", {
  skip_on_cran()
  skip_if_quick("a child process interrupted after seconds")
  skip_if_not_installed("callr")
  ready <- tempfile()
  child <- callr::r_bg(function(ready) {
    n <- 100  # 10^8 draws, a few seconds: long enough to be interrupted
    used_mb <- function() sum(gc(full = TRUE)[, 2])
    A <- diag(n)
    .Call(pathwick:::cOUEuler, 0, matrix(1), matrix(1), 0, 1, 2)  # what a first call sets up stays
    set.seed(12)
    before <- used_mb()
    file.create(ready)
    result <- tryCatch(.Call(pathwick:::cOUEuler, numeric(n), A, A, numeric(n), 0.1, 1e4),
                       interrupt = function(e) "interrupted")
    held_mb <- used_mb() - before  # the 8 MB result, had it been kept
    after <- .Random.seed
    # The engine polls between components, each n draws: find the
    # component at which it stopped.
    set.seed(12)
    components <- 0
    while (!identical(.Random.seed, after) && components < 1e6) {
      rnorm(n)
      components <- components + 1
    }
    list(result = result, components = components, held_mb = held_mb)
  }, args = list(ready = ready))
  on.exit(child$kill(), add = TRUE)
  while (!file.exists(ready) && child$is_alive()) Sys.sleep(0.05)
  Sys.sleep(0.5)
  child$interrupt()
  child$wait(30000)
  out <- child$get_result()
  expect_identical(out$result, "interrupted")
  expect_gt(out$components, 0)
  expect_lt(out$components, 1e6)
  expect_lt(out$held_mb, 2)
})

# Starts f(ready, ...) in a child R process, with the other arguments in
# `args`, waits until it has written the file
# `ready`, lets it run for `after` seconds, interrupts it, and returns f's
# value with the time the interrupt was sent (`sent`, from Sys.time()).
interrupted_child <- function(f, after = 0.5, args = list()) {
  ready <- tempfile()
  child <- callr::r_bg(f, args = c(list(ready = ready), args))
  on.exit(child$kill())
  while (!file.exists(ready) && child$is_alive()) Sys.sleep(0.05)
  Sys.sleep(after)
  sent <- as.numeric(Sys.time())
  child$interrupt()
  child$wait(30000)
  c(child$get_result(), sent = sent)
}

test_that("an interrupt stops the threads of ou_paths() soon, holds nothing and costs one uniform", {
  skip_on_cran()
  skip_if_quick("a child process interrupted after seconds")
  skip_if_not_installed("callr")
  out <- interrupted_child(function(ready) {
    library(pathwick)
    used_mb <- function() sum(gc(full = TRUE)[, 2])
    set.seed(3)
    ou_paths(0, matrix(-1), matrix(1), h = 0.1, nTimes = 2, nPaths = 2, threads = 2)  # what stays for the process
    set.seed(3)
    before <- used_mb()
    file.create(ready)
    stopped <- NA
    result <- tryCatch(
      ou_paths(c(0, 0), -diag(2), diag(2), h = 0.1, nTimes = 1e6, nPaths = 64, threads = 2),  # 16 s, 1 GB
      interrupt = function(e) { stopped <<- as.numeric(Sys.time()); "interrupted" })
    list(result = result, held_mb = used_mb() - before, seed = .Random.seed, stopped = stopped)
  })
  expect_identical(out$result, "interrupted")
  expect_lt(out$stopped - out$sent, 5)  # a bound on the path, not a speed target
  expect_lt(out$held_mb, 5)
  expect_identical(out$seed, seeded(3, function() runif(1))$seed)
})

test_that("after an interrupt, a cluster gives this call's paths or is refused, never the old ones", {
  skip_on_cran()
  skip_if_quick("a child process and its worker, interrupted after seconds")
  skip_on_os("windows")
  skip_if_not_installed("callr")
  # Only the master is interrupted, as a GUI interrupts R: its worker goes on
  # with its block and sends it when done.  (Ctrl-C in a terminal interrupts
  # the workers of the same process group too, and they drop their work.)
  out <- callr::r(function() {
    library(pathwick)
    cl <- parallel::makePSOCKcluster(1)
    on.exit(parallel::stopCluster(cl))
    ou_paths(0, matrix(-1), matrix(1), h = 0.1, nTimes = 2, nPaths = 1, cl = cl)  # the worker is ready
    system(sprintf("(sleep 1; kill -INT %d)", Sys.getpid()), wait = FALSE)
    long <- function(...) ou_paths(numeric(10), -diag(10), diag(10), h = 0.1, nTimes = 1e6, nPaths = 2, threads = 1, ...)
    first <- tryCatch(long(cl = cl), interrupt = function(e) "interrupted")  # about 3 s
    short <- function(...) ou_paths(0, matrix(-1), matrix(1), h = 0.1, nTimes = 5, nPaths = 2, ...)
    set.seed(1)
    again <- tryCatch(short(cl = cl), error = identity)
    set.seed(1)
    list(first = first, again = again, serial = short())
  })
  expect_identical(out$first, "interrupted")
  if (inherits(out$again, "error")) {
    expect_s3_class(out$again, "pathwick_error")
    expect_identical(out$again$argument, "cl")
    expect_match(conditionMessage(out$again), "interrupted call")
  } else {
    expect_identical(out$again, out$serial)
  }
})

test_that("an interrupt stops a path of large n with n draws a step soon, on R's main thread and on threads", {
  skip_on_cran()
  skip_if_quick("child processes interrupted")
  skip_if_not_installed("callr")
  # Shared noise at n = 8000: a step is 8000 draws and 64 million pairs.
  # Polling by draws alone, the engine stopped 1.4 to 2.7 s after the
  # signal here; by work, within milliseconds.  The first progress report
  # says the engine is running.
  for (threads in c(0, 2)) {
    out <- interrupted_child(function(ready, threads) {
      n <- 8000
      M <- matrix(0, n, n)  # A and B alike: the work is the same whatever the values
      model <- pathwick:::engine_list(mu = numeric(n), A = M, B = M, x0 = numeric(n), noise_scale = 0.01, nTimes = 1e5L,
                                       rows = 1e5L, noise = "shared")
      started <- function(done) if (!file.exists(ready)) file.create(ready)
      stopped <- NA
      result <- tryCatch({
        if (threads == 0) pathwick:::core_path(model, progress = started)
        else pathwick:::core_paths(model, seed = 1L, which = seq_len(threads), threads = threads, progress = started,
                                   normals = c("Inversion", "Rejection"))
      }, interrupt = function(e) { stopped <<- as.numeric(Sys.time()); "interrupted" })
      list(result = result, stopped = stopped)
    }, after = 0.2, args = list(threads = threads))
    label <- if (threads == 0) "R's main thread" else paste(threads, "threads")
    expect_identical(out$result, "interrupted", label = label)
    expect_lt(out$stopped - out$sent, 2, label = label)  # a bound on the path, not a speed target
  }
})

test_that("an interrupt stops the likelihood of many dimensions on many intervals in its transitions", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # 60 components on 3000 distinct intervals: the transitions alone take
  # over ten seconds here.  Polled every 4096 intervals, they ran to the end,
  # and the interrupt was seen in R code after them; polled by work, it stops
  # them.  The frames when the interrupt is signalled tell which.
  out <- interrupted_child(function(ready) {
    n <- 60
    set.seed(1)
    x <- matrix(rnorm(3001 * n), 3001, n)
    grid <- cumsum(c(0, 0.01 + seq_len(3000) * 1e-4))
    frames <- character()
    file.create(ready)
    result <- tryCatch(withCallingHandlers({
      pathwick::ou_loglik(x, numeric(n), -diag(n), diag(n), grid = grid)
      "finished"
    }, interrupt = function(e) frames <<- vapply(sys.calls(), function(f) deparse(f[[1]])[1], "")),
    interrupt = function(e) "interrupted")
    list(result = result, frames = frames)
  }, after = 0.5)
  expect_identical(out$result, "interrupted")
  expect_true("core_transitions" %in% out$frames, label = paste(out$frames, collapse = " > "))
})

test_that("an interrupt stops the moments' likelihood that a fit evaluates", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # 400 components on 24 intervals: about four seconds here, which never
  # polled; the frames when the interrupt is signalled say whether it came
  # in the call or after it.
  out <- interrupted_child(function(ready) {
    n <- 400
    K <- 24
    moments <- matrix(0, 1 + 2 * n + 3 * n * n, K)
    moments[1, ] <- 1  # one row after each interval
    D <- array(0, c(n, n, K))
    C <- array(diag(n), c(n, n, K))
    frames <- character()
    file.create(ready)
    result <- tryCatch(withCallingHandlers({
      pathwick:::core_loglik_moments(moments, numeric(n), numeric(n), D, C)
      "finished"
    }, interrupt = function(e) frames <<- vapply(sys.calls(), function(f) deparse(f[[1]])[1], "")),
    interrupt = function(e) "interrupted")
    list(result = result, frames = frames)
  }, after = 0.5)
  expect_identical(out$result, "interrupted")
  expect_true("pathwick:::core_loglik_moments" %in% out$frames, label = paste(out$frames, collapse = " > "))
})
