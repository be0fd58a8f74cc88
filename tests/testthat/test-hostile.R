# Input that once crashed the process or exhausted its memory, each case run
# in a child process of its own, where a crash shows as the child's death and
# memory is capped at 1 GB.  Each ends in a value or in a refusal naming the
# argument.
hostile <- function(code) {
  tryCatch(callr::r(function(code) {
    library(pathwick)
    mem.maxVSize(1024)
    tryCatch(list(value = eval(parse(text = code), globalenv())),
             pathwick_error = function(e) list(refused = e$argument, message = conditionMessage(e)))
  }, args = list(code)), error = function(e) list(failed = conditionMessage(e)))
}

test_that("hostile input ends in a value or a refusal, never in a crash", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # A matrix whose dim claims more elements than it holds, as unserialize() can make.
  lying <- 'unserialize(charToRaw(sub("13\\n2\\n1\\n1\\n", "13\\n2\\n3000\\n3000\\n",
              rawToChar(serialize(matrix(1), NULL, ascii = TRUE)), fixed = TRUE)))'
  # A refusal raised close to the C stack limit: at every depth near the
  # deepest R allows and with a range of extra frames, one call or another
  # runs out of stack while the refusal is being raised.
  near_stack_limit <- '{
    options(expressions = 5e5)
    refusal <- function() try(ou_euler(c(0, 1), -diag(2), "x", h = 0.1, nTimes = 3), silent = TRUE)
    pad <- function(k) if (k == 0) refusal() else pad(k - 1)
    deepest <- 0
    probe <- function(d) { deepest <<- d; probe(d + 1) }
    try(probe(0), silent = TRUE)
    at_depth <- function(d) if (d > 0) at_depth(d - 1) else for (k in 0:40) try(pad(k), silent = TRUE)
    for (d in seq(max(0, deepest - 60), deepest)) try(at_depth(d), silent = TRUE)
    "survived"
  }'
  cases <- list(
    list(sprintf("ou_euler(c(0, 1), %s, diag(2), h = 1, nTimes = 3)", lying), refused = "A"),
    list(sprintf("ou_euler(0, diag(1), %s, h = 1, nTimes = 3)", lying), refused = "B"),
    # The core reads only the first element of h and nTimes, and the first n
    # of x0: converting the whole of these would take 15 GB.  (ou_euler()
    # refuses them: not one number, not of length n.)
    list("dim(.Call(pathwick:::cOUEuler, c(0, 1), -diag(2), diag(2), seq_len(2e9), seq_len(2e9), 3:2e9))",
         value = c(3L, 2L)),
    list("ou_euler(c(0, 1), -diag(2), diag(2), x0 = seq_len(2e9), h = 1, nTimes = 3)", refused = "x0"),
    list("{options(warn = 2); ou_euler(1i, diag(1), diag(1), h = 1, nTimes = 2)}", refused = c("mu", "x0")),
    list(near_stack_limit, value = "survived")
  )
  for (case in sized(quick = cases[c(1, 3, 6)], full = cases)) {
    out <- hostile(case[[1]])
    expect_identical(out[names(case)[-1]], case[-1], label = case[[1]])
  }
})

test_that("the compiled entry points refuse what does not fit them, and never crash", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # Each case, code run with `m` a valid engine model of n = 2 and `m2` one
  # with two sets of matrices, and what it must end in: a refusal naming the
  # argument, "" for a value, or "error" for one of R's own errors.  All run
  # in one child process, which logs each case before running it, so that a
  # crash names its case.
  cases <- c(
    # The engine model.
    'core_needs(1)' = "model",
    'core_needs(unname(m))' = "model",
    'core_needs(m[names(m) != "mu"])' = "mu",
    'core_needs(replace(m, "mu", list(1:2)))' = "mu",
    'core_needs(replace(m, "A", list(diag(3))))' = "A",
    'core_needs(replace(m, "A", list(c(-1, 0, 0, -1))))' = "A",
    'core_needs(replace(m, "A", list(lying)))' = "A",  # a dim that claims 4 elements of 1
    'core_needs(replace(m, "B", list(matrix(1i, 2, 2))))' = "B",
    'core_needs(replace(m2, "B", list(diag(2))))' = "B",  # K = 2 against K = 1
    'core_needs(replace(m2, "steps", list(NULL)))' = "steps",
    'core_needs(replace(m, "x0", list(1)))' = "x0",
    'core_needs(replace(m, "noise_scale", list(c(0.1, 0.2))))' = "noise_scale",
    'core_needs(replace(m, "drift_scale", list("a")))' = "drift_scale",
    'core_needs(m[names(m) != "drift_scale"])' = "drift_scale",
    'core_needs(replace(m, "nTimes", list(NA)))' = "nTimes",
    'core_needs(replace(m, "nTimes", list(0)))' = "nTimes",
    'core_needs(replace(m, "nTimes", list(2^31)))' = "nTimes",
    'core_needs(replace(m, "rows", list(c(3L, 2L))))' = "rows",
    'core_needs(replace(m, "rows", list(0L)))' = "rows",
    'core_needs(replace(m, "rows", list(6L)))' = "rows",
    'core_needs(replace(m, "rows", list(NA_integer_)))' = "rows",
    'core_needs(replace(m, "rows", list(c(1, 2))))' = "rows",
    'core_needs(replace(m, "rows", list(integer())))' = "rows",
    'core_needs(replace(m, "noise", list("both")))' = "noise",
    'core_needs(replace(m, "noise", list(NA_character_)))' = "noise",
    'core_needs(replace(m2, "steps", list(c(1L, 2L))))' = "steps",
    'core_needs(replace(m2, "steps", list(c(1L, 2L, 3L, 1L))))' = "steps",
    'core_needs(replace(m2, "steps", list(c(1L, NA, 1L, 1L))))' = "steps",
    'core_needs(replace(m2, "steps", list(c(0L, 1L, 1L, 1L))))' = "steps",
    'core_needs(replace(m2, "steps", list(c(1, 2, 1, 2))))' = "steps",
    # The other arguments of the paths.
    'core_paths(m, seed = NA, which = 1:2, threads = 1L)' = "seed",
    'core_paths(m, seed = 2^31, which = 1:2, threads = 1L)' = "seed",
    'core_paths(m, seed = integer(), which = 1:2, threads = 1L)' = "seed",
    'core_paths(m, seed = 1L, which = c(1, 2), threads = 1L)' = "which",
    'core_paths(m, seed = 1L, which = c(1L, NA), threads = 1L)' = "which",
    'core_paths(m, seed = 1L, which = 0L, threads = 1L)' = "which",
    'core_paths(m, seed = 1L, which = 1:2, threads = 1L, normals = "Inversion")' = "normals",
    'core_paths(m, seed = 1L, which = 1:2, threads = 1L, normals = c("Inverse", "Rejection"))' = "normals",
    'core_paths(m, seed = 1L, which = 1:2, threads = 1L, normals = c("Inversion", NA))' = "normals",
    # user-supplied normals with none loaded: R's norm_rand() would call a
    # null pointer.  Also when the caller's .Random.seed says so.
    'core_paths(m, seed = 1L, which = 1:2, threads = 1L, normals = c("user-supplied", "Rejection"))' = "normals",
    '{set.seed(1); assign(".Random.seed", replace(.Random.seed, 1, 10307L), globalenv())
      tryCatch(ou_paths(0, matrix(-1), matrix(1), h = 0.1, nTimes = 3, nPaths = 2),
               finally = set.seed(1, normal.kind = "Inversion"))}' = "normals",
    'core_paths(m, seed = 1L, which = 1:2, threads = 0L)' = "threads",
    'core_paths(m, seed = 1L, which = 1:2, threads = NA)' = "threads",
    'core_paths(m, seed = 1L, which = 1:2, threads = 2.5)' = "threads",
    'core_paths(m, seed = 1L, which = 1:2, threads = 1L, progress = 1)' = "progress",
    'core_path(m, progress = "f")' = "progress",
    'core_paths(m, seed = 1L, which = integer(), threads = 4L)' = "",
    # More threads than paths, as many as an int holds: 16 * threads overflowed.
    'core_paths(m, seed = 1L, which = 1:3, threads = 2^28)' = "",
    'core_paths(m, seed = 1L, which = 1:3, threads = .Machine$integer.max)' = "",
    # 3 x (2^31 - 1) elements: a long vector, too large for memory.
    'core_paths(replace(m, c("mu", "A", "B", "x0", "nTimes"), list(0, matrix(-1), matrix(1), 0, 2^31 - 1)), seed = 1L, which = 1:3, threads = 1L)' = "error",
    # The streams.
    'core_stream_seeds(seed = integer(), which = 1)' = "seed",
    'core_stream_seeds(seed = NA_integer_, which = 1)' = "seed",
    'core_stream_seeds(seed = 1L, which = NaN)' = "which",
    'core_stream_seeds(seed = 1L, which = -1)' = "which",
    'core_stream_seeds(seed = 1L, which = 1e300)' = "which",
    'core_stream_seeds(seed = 1L, which = 2^53 + 2)' = "which",
    'core_stream_seeds(seed = 1L, which = 1.5)' = "which",
    'core_stream_seeds(seed = 1L, which = NA)' = "which",
    'core_stream_seeds(seed = 1L, which = "1")' = "which",
    'core_stream_seeds(seed = 1L, which = numeric())' = "",
    '.Call(cOUStreamSeeds, 1L, 1, "Inversion")' = "normals",
    'core_stream_normals(seed = integer(), stream = 1, count = 10L, kind = "Inversion")' = "seed",
    'core_stream_normals(seed = 1L, stream = numeric(), count = 10L, kind = "Inversion")' = "stream",
    'core_stream_normals(seed = 1L, stream = c(1, 2), count = 10L, kind = "Inversion")' = "stream",
    'core_stream_normals(seed = 1L, stream = -1, count = 10L, kind = "Inversion")' = "stream",
    'core_stream_normals(seed = 1L, stream = 1, count = -1L, kind = "Inversion")' = "count",
    'core_stream_normals(seed = 1L, stream = 1, count = NA, kind = "Inversion")' = "count",
    'core_stream_normals(seed = 1L, stream = 1, count = integer(), kind = "Inversion")' = "count",
    'core_stream_normals(seed = 1L, stream = 1, count = 10L, kind = "Kinderman-Ramage")' = "kind",
    'core_stream_normals(seed = 1L, stream = 1, count = 10L, kind = 4L)' = "kind"
  )
  log <- tempfile()
  outcomes <- tryCatch(callr::r(function(codes, log) {
    library(pathwick)
    mem.maxVSize(1024)
    env <- new.env(parent = asNamespace("pathwick"))
    env$m <- list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), noise_scale = 0.1, drift_scale = 0.01,
                  nTimes = 5L, rows = NULL, noise = "shared", steps = NULL)
    env$m2 <- utils::modifyList(env$m, list(A = array(-diag(2), c(2, 2, 2)), B = array(diag(2), c(2, 2, 2)),
                                            steps = c(1L, 2L, 2L, 1L)))
    text <- rawToChar(serialize(matrix(-1), NULL, ascii = TRUE))
    env$lying <- unserialize(charToRaw(sub("13\n2\n1\n1\n", "13\n2\n2\n2\n", text, fixed = TRUE)))
    vapply(codes, function(code) {
      cat(code, "\n", file = log, append = TRUE)
      tryCatch({ eval(parse(text = code), env); "" },
               pathwick_error = function(e) e$argument, error = function(e) "error")
    }, "")
  }, args = list(names(cases), log)), error = function(e) {
    stop(sprintf("the child died (%s) at: %s", conditionMessage(e), utils::tail(readLines(log), 1)))
  })
  expect_identical(outcomes, cases)
})

# f() in an Rscript of its own whose address space is capped at `kb`
# kilobytes, with this session's libraries: f's value, or list(failed = the
# error's message).
capped <- function(f, kb) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  writeLines(c(paste("f <-", paste(deparse(f), collapse = "\n")),
               sprintf("saveRDS(tryCatch(f(), error = function(e) list(failed = conditionMessage(e))), %s)",
                        deparse(out))), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- system2("bash", c("-c", shQuote(sprintf("ulimit -v %d; exec %s --vanilla %s", kb, shQuote(rscript),
                                                    shQuote(script)))),
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  if (file.exists(out)) readRDS(out) else list(failed = paste("exit status", status))
}

test_that("threads the system will not start are done without, and the paths are the same", {
  skip_on_cran()
  skip_on_os(c("windows", "mac"))
  skip_if(nzchar(Sys.getenv("ASAN_OPTIONS")), "AddressSanitizer's shadow memory needs more than the cap")
  # With 8 MB of stack each, about 450 threads fit in 4 GB: the rest fail
  # to start, which was an error after the caller's uniform was drawn.
  out <- capped(function() {
    library(pathwick)
    model <- pathwick:::engine_list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), noise_scale = 0.1, nTimes = 20L,
                                    rows = NULL, noise = "shared")
    paths <- function(threads) pathwick:::core_paths(model, seed = 7L, which = 1:1000, threads = threads,
                                                            normals = c("Inversion", "Rejection"))
    list(one = paths(1), many = paths(1000), huge = paths(2^28))
  }, kb = 4e6)
  expect_null(out$failed)
  expect_identical(dim(out$one), c(20L, 2L, 1000L))
  expect_identical(out$many, out$one)
  expect_identical(out$huge, out$one)
})

test_that("a dim that claims more elements than the object holds is refused by name at every entry point", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # Each case, code run with lying(x, dim) an object whose dim claims dim
  # (a damaged .rds), and the argument its refusal must name.  All run in one
  # child process, which logs each case before running it, so that a crash
  # names its case.
  cases <- c(
    'ou_loglik(lying(rnorm(4), c(1e7L, 2L)), c(0, 0), -diag(2), diag(2), dt = 0.1)' = "x",
    'core_loglik(lying(rnorm(4), c(1e7L, 2L)), c(0L, rep(1L, 1e7 - 1)), c(0, 0), diag(2), diag(2), 1L)' = "x",
    'core_step_moments(lying(rnorm(4), c(1e7L, 2L)), c(0L, rep(1L, 1e7 - 1)), 1L, c(0, 0))' = "x",
    'core_transitions(lying(-1, c(3000L, 3000L)), diag(3000), 1)' = "A",
    'core_transitions(-diag(3000), lying(1, c(3000L, 3000L)), 1)' = "Q",
    'core_stationary(lying(-1, c(3000L, 3000L)), diag(3000))' = "A",
    'core_stationary(-diag(3000), lying(1, c(3000L, 3000L)))' = "Q",
    '.Call(cOULaneNormals, lying(1:6, c(6L, 1000000L)), 10L, 1L, "scalar")' = "states",
    'core_summary(lying(1, c(1000L, 1000L, 1000L)), 1L, 1L, 0.5, FALSE, 1L)' = "x",
    'core_needs(replace(m, "A", list(lying(-1, c(2L, 2L)))))' = "A"
  )
  log <- tempfile()
  outcomes <- tryCatch(callr::r(function(codes, log) {
    library(pathwick)
    mem.maxVSize(1024)
    env <- new.env(parent = asNamespace("pathwick"))
    # x with the dim `dim` (2 or 3 extents) in place of its own.
    env$lying <- function(x, dim) {
      text <- rawToChar(serialize(array(x, c(length(x), rep(1L, length(dim) - 1))), NULL, ascii = TRUE))
      own <- paste0("13\n", length(dim), "\n", paste(c(length(x), rep(1L, length(dim) - 1)), collapse = "\n"), "\n")
      unserialize(charToRaw(sub(own, paste0("13\n", length(dim), "\n", paste(dim, collapse = "\n"), "\n"), text,
                                fixed = TRUE)))
    }
    env$m <- list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), noise_scale = 0.1, drift_scale = 0.01, nTimes = 5L,
                  rows = NULL, noise = "shared", steps = NULL)
    vapply(codes, function(code) {
      cat(code, "\n", file = log, append = TRUE)
      tryCatch({ eval(parse(text = code), env); "" },
               pathwick_error = function(e) e$argument, error = function(e) "error")
    }, "")
  }, args = list(names(cases), log)), error = function(e) {
    stop(sprintf("the child died (%s) at: %s", conditionMessage(e), utils::tail(readLines(log), 1)))
  })
  expect_identical(outcomes, cases)
})

test_that("the step moments are refused by name when a column of them would not fit a matrix's int rows", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # moment_size(n) = 1 + 2 n + 3 n^2, the rows of the result: at n = 37838
  # it is 2^32 + 251113, which as an int is 251113, a column of the matrix
  # the sums of one row were written far beyond.
  out <- callr::r(function() {
    n <- 37838
    tryCatch(pathwick:::core_step_moments(matrix(0, 2, n), c(0L, 1L), 1L, double(n)),
             pathwick_error = function(e) list(refused = e$argument, message = conditionMessage(e)))
  })
  expect_identical(out$refused, "x")
  expect_match(out$message, "larger than R can hold", fixed = TRUE)
})

test_that("the exact transition's entry point refuses a matrix whose dim claims more than it holds", {
  skip_on_cran()
  skip_if_not_installed("callr")
  lying <- 'unserialize(charToRaw(sub("13\\n2\\n1\\n1\\n", "13\\n2\\n3000\\n3000\\n",
              rawToChar(serialize(matrix(1), NULL, ascii = TRUE)), fixed = TRUE)))'
  for (case in list(list(sprintf("pathwick:::core_exact_steps(%s, diag(1), 1)", lying), refused = "A"),
                    list(sprintf("pathwick:::core_exact_steps(diag(2), %s, 1)", lying), refused = "Q"))) {
    out <- hostile(case[[1]])
    expect_identical(out["refused"], case["refused"], label = case[[1]])
  }
})

test_that("the noise covariance's entry point refuses a B whose dim claims more than it holds", {
  skip_on_cran()
  skip_if_not_installed("callr")
  lying <- 'unserialize(charToRaw(sub("13\\n2\\n1\\n1\\n", "13\\n2\\n3000\\n3000\\n",
              rawToChar(serialize(matrix(1), NULL, ascii = TRUE)), fixed = TRUE)))'
  out <- hostile(sprintf("pathwick:::core_noise_covariance(%s, TRUE)", lying))
  expect_identical(out$refused, "B")
})
