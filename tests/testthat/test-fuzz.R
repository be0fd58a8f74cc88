# Every argument position takes every kind of R value a caller can pass; each
# call must end in a path of the right shape or in one of the package's own
# refusals, and a refusal must leave the generator untouched.

setClass("pathwickFuzzObject", representation(x = "numeric"))
setClass("pathwickFuzzNumber", contains = "numeric")

fuzz_pool <- function() {
  matrices <- function(make) {
    list(make(2, 2), make(1, 1), make(3, 5), make(0, 0), make(40, 40))
  }
  c(
    list(NULL, TRUE, NA, logical(), 1L, 0L, -1L, NA_integer_, integer(), 1:10, 2.5, 0, -0,
         NaN, Inf, -Inf, NA_real_, 1e308, -1e308, 1e-308, 5e-324, .Machine$integer.max, 2^31,
         2^31 - 1, -2^31, numeric(), seq(0.5, 50, by = 0.5), c(1, 2), c(0, 1, 2), 1i,
         complex(real = 2, imaginary = 0), complex(), "a", character(), "5", as.raw(1:3), raw(),
         list(1), list(), data.frame(a = 1:2, b = 3:4), factor(c("a", "b")), sum,
         function(x) x, globalenv(), new.env(), quote(x), expression(1), new("externalptr"),
         new("pathwickFuzzObject", x = 1), new("pathwickFuzzNumber", c(1, 2)),
         structure(diag(2), foo = "bar", class = "someClass"),
         structure(c(1, 2), dimnames = NULL, names = c("a", "b")),
         array(1, c(2, 2, 2)), matrix(list(1, 2, 3, 4), 2),
         matrix(c(NA, NaN, Inf, -Inf), 2), matrix(1:4, 2, dimnames = list(c("a", "b"), NULL))),
    matrices(function(r, c) matrix(runif(r * c) - 0.5, r, c)),
    matrices(function(r, c) matrix(seq_len(r * c), r, c)),
    matrices(function(r, c) matrix(rep(c(TRUE, FALSE), length.out = r * c), r, c)),
    matrices(function(r, c) matrix(complex(real = seq_len(r * c)), r, c)),
    matrices(function(r, c) matrix(as.raw(seq_len(r * c) %% 256), r, c)),
    matrices(function(r, c) matrix(as.character(seq_len(r * c)), r, c))
  )
}

refusal_patterns <- c(
  "^not compatible with requested type$", "^not a matrix$",
  "^'[AB]' must be at least ([0-9]+) x \\1 \\(the length of 'mu'\\)$",
  "^'[AB]' has a dim attribute that does not fit its length \\([0-9]+\\)$",
  "^'x0' must be a numeric vector$", "^'x0' must be at least as long as 'mu' \\([0-9]+\\)$",
  "^'h' must be a number$", "^'nTimes' must be a number from 1 to 2147483647$",
  "^'nTimes' \\* length\\(mu\\) must not exceed 2147483647$"
)

# Calls the core and describes the outcome: "path", the refusal's message,
# or what went wrong ("generator moved", a wrong shape).  Muffles only the
# coercion warning for complex input with an imaginary part.
fuzz_call <- function(args) {
  set.seed(99)
  before <- random_seed()
  withCallingHandlers(
    tryCatch({
      out <- do.call(core, args, quote = TRUE)  # pass symbols and calls as values
      shape <- c(as.integer(trunc(as.double(args$nTimes)[1])), length(args$mu))
      if (is.double(out) && identical(attributes(out), list(dim = shape))) "path" else "wrong shape"
    }, error = function(e) {
      if (identical(random_seed(), before)) conditionMessage(e) else "generator moved"
    }),
    warning = function(w) {
      if (grepl("imaginary parts discarded", conditionMessage(w))) invokeRestart("muffleWarning")
    }
  )
}

is_known <- function(outcome) {
  outcome == "path" || any(vapply(refusal_patterns, grepl, logical(1), x = outcome))
}

# The calls, as labels, whose outcome is neither a path nor a known refusal.
unknown_outcomes <- function(outcomes) {
  bad <- !vapply(outcomes, is_known, logical(1))
  sprintf("%s: %s", names(outcomes)[bad], outcomes[bad])
}

test_that("every kind of value in every position gives a path or a refusal", {
  valid <- list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), h = 0.1, nTimes = 5)
  pool <- fuzz_pool()
  outcomes <- character()
  for (position in names(valid)) {
    for (v in seq_along(pool)) {
      args <- valid
      args[position] <- list(pool[[v]])
      outcomes[sprintf("%s = pool[[%d]]", position, v)] <- fuzz_call(args)
    }
  }
  expect_identical(unknown_outcomes(outcomes), character())
})

# A valid request for a path of up to 2^31 - 1 elements (nTimes = 2^31 - 1
# with a single component) would only take time and memory; those beyond the
# limit are still made, and refused.
huge_but_valid <- function(args) {
  if (!is.atomic(args$nTimes) || length(args$nTimes) == 0) return(FALSE)
  cells <- trunc(suppressWarnings(as.double(args$nTimes[1]))) * length(args$mu)
  isTRUE(cells > 1e6 && cells <= .Machine$integer.max)
}

test_that("random combinations of such values give a path or a refusal", {
  # Each combination starts from a valid call, of a dimension the pool's
  # matrices can serve, and replaces each argument with probability 1/2.
  bases <- list(
    list(mu = numeric(), A = matrix(0, 0, 0), B = matrix(0, 0, 0), x0 = numeric(), h = 1, nTimes = 3),
    list(mu = 0, A = matrix(-1), B = matrix(1), x0 = 1, h = 0.5, nTimes = 4),
    list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), h = 0.1, nTimes = 5),
    list(mu = numeric(40), A = -diag(40), B = diag(40), x0 = numeric(40), h = 0.1, nTimes = 2)
  )
  pool <- fuzz_pool()
  # Drawn up front: each call sets its own seed.
  set.seed(20261222)
  # Fewer under valgrind.
  count <- as.integer(Sys.getenv("PATHWICK_FUZZ_COMBINATIONS", sized(quick = "500", full = "3000")))
  base <- sample(length(bases), count, replace = TRUE)
  replace <- matrix(runif(6 * count) < 0.5, count)
  value <- matrix(sample(length(pool), 6 * count, replace = TRUE), count)
  outcomes <- character()
  for (r in seq_len(count)) {
    args <- bases[[base[r]]]
    args[replace[r, ]] <- pool[value[r, replace[r, ]]]
    if (!huge_but_valid(args)) outcomes[sprintf("combination %d", r)] <- fuzz_call(args)
  }
  expect_identical(unknown_outcomes(outcomes), character())
  expect_gt(mean(outcomes == "path"), 0.03)  # the combinations do reach the engine
})

# x with its dim attribute replaced by `dim`, as unserialize() accepts it:
# negative, or claiming more elements than x holds.
lying_dim <- function(x, dim) {
  text <- rawToChar(serialize(x, NULL, ascii = TRUE))
  code <- function(d) paste0("13\n", length(d), "\n", paste(d, collapse = "\n"), "\n")
  stopifnot(grepl(code(dim(x)), text, fixed = TRUE))
  unserialize(charToRaw(sub(code(dim(x)), code(as.integer(dim)), text, fixed = TRUE)))
}

# Values for the fields of an engine model beyond fuzz_pool()'s: dims that
# claim more than they hold, sets of matrices, steps and rows in and out of
# range, the noise's names and near misses, sizes at the limits of an int.
engine_pool <- function() {
  list(
    lying_dim(-diag(2), c(50000, 50000)), lying_dim(-diag(2), c(-2, -2)), lying_dim(matrix(-1), c(2, 2)),
    lying_dim(array(-diag(2), c(2, 2, 1)), c(2, 2, 1000)), lying_dim(array(-diag(2), c(2, 2, 1)), c(2, 2, -1)),
    array(0, c(2, 2, 0)), array(-diag(2), c(2, 2, 2)), array(-diag(2), c(2, 2, 3)), array(-diag(2), c(2, 2, 1, 1)),
    c(1L, 2L, 2L, 1L), c(1L, 3L, 1L, 1L), c(0L, 1L, 1L, 1L), c(-1L, 1L, 1L, 1L), c(1L, NA, 1L, 1L),
    c(2L, 2L, 2L, 2L), c(1, 2, 2, 1), 1:3, 1:5, c(1L, 5L), c(5L, 1L), c(1L, 1L), 0L, 5L, 6L, NA_integer_,
    c(1L, .Machine$integer.max), .Machine$integer.max, -.Machine$integer.max, 2147483647,
    "per-component", "shared", c("shared", "shared"), NA_character_, "", "Shared",
    c(0, 0), c(NA, 1), c(NaN, Inf), c(1, 2, 3), numeric(1e4)
  )
}

# Runs each of `cases`, engine models, in a child process, logging its label
# before it runs, so that a crash names it.  Each call (core_needs(),
# core_path(), core_paths() with each kind of normals) ends in "value", in
# "refused <argument>", in "memory" (R could not allocate a result of more
# than half of its cap of 1 GB), in "long" (a valid model of more work than
# a test should do, with a result that fits: not run), or in a description
# of what went wrong.
engine_outcomes <- function(cases) {
  log <- tempfile()
  on.exit(unlink(log))
  tryCatch(callr::r(function(cases, log) {
    library(pathwick)
    mem.maxVSize(1024)
    ns <- asNamespace("pathwick")
    set.seed(1)
    outcome <- function(m, f, shape) {
      before <- .Random.seed
      tryCatch({
        value <- f(m)
        if (identical(shape, Inf) || (is.double(value) && identical(dim(value), shape))) "value" else "wrong shape"
      }, pathwick_error = function(e) {
        if (identical(.Random.seed, before)) paste("refused", e$argument) else "generator moved"
      }, error = function(e) {
        if (grepl("cannot allocate|vector memory", conditionMessage(e)) && prod(shape) * 8 > 2^29) "memory"
        else paste("error:", conditionMessage(e))
      })
    }
    paths <- function(m, kind) ns$core_paths(m, seed = 1L, which = 1:2, threads = 2L, normals = c(kind, "Rejection"))
    calls <- list(
      path = function(m) ns$core_path(m),
      Inversion = function(m) paths(m, "Inversion"),
      `Box-Muller` = function(m) paths(m, "Box-Muller"),
      `Kinderman-Ramage` = function(m) paths(m, "Kinderman-Ramage")
    )
    lapply(seq_along(cases), function(k) {
      m <- cases[[k]]
      cat(names(cases)[k], "\n", file = log, append = TRUE)
      needs <- outcome(m, ns$core_needs, Inf)
      # The shape a value must have, once the model is known to be valid.
      kept <- if (needs == "value") c(if (is.null(m$rows)) as.integer(m$nTimes) else length(m$rows), length(m$mu))
      if (needs == "value" && ns$core_needs(m)$work > 1e7 && prod(kept) * 8 < 2^30) {
        return(c(needs = needs, path = "long"))
      }
      c(needs = needs, vapply(names(calls), function(call) {
        outcome(m, calls[[call]], if (call == "path") kept else c(kept, 2L))
      }, ""))
    })
  }, args = list(cases, log)), error = function(e) {
    stop(sprintf("the child died (%s) at: %s", conditionMessage(e), utils::tail(readLines(log), 1)))
  })
}

# The outcomes, as labels, of the cases that end neither in values nor in
# the refusal core_needs() gives for the same model, naming the same argument.
unsound_outcomes <- function(outcomes) {
  sound <- vapply(outcomes, function(o) {
    if (startsWith(o[["needs"]], "refused ")) return(all(o == o[["needs"]]))
    o[["needs"]] == "value" && all(o[-1] %in% c("value", "memory", "long"))
  }, logical(1))
  sprintf("%s: %s", names(outcomes)[!sound],
          vapply(outcomes[!sound], function(o) paste(names(o), o, sep = " = ", collapse = ", "), ""))
}

engine_bases <- function() {
  m <- list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), noise_scale = 0.1, drift_scale = 0.01,
            nTimes = 5L, rows = NULL, noise = "shared", steps = NULL)
  list(one = m, two = utils::modifyList(m, list(A = array(-diag(2), c(2, 2, 2)), B = array(diag(2), c(2, 2, 2)),
                                                steps = c(1L, 2L, 2L, 1L), rows = c(2L, 5L),
                                                noise = "per-component")))
}

test_that("hostile engine models at the path entry points end in a value or the model's refusal, never a crash", {
  skip_on_cran()
  skip_if_not_installed("callr")
  pool <- c(fuzz_pool(), engine_pool())
  bases <- engine_bases()
  cases <- list()
  for (base in names(bases)) {
    m <- bases[[base]]
    for (field in names(m)) {
      for (v in sized(quick = seq(1, length(pool), by = 7), full = seq_along(pool))) {
        cases[[sprintf("%s, %s = pool[[%d]]", base, field, v)]] <- replace(m, field, list(pool[[v]]))
      }
      cases[[sprintf("%s without %s", base, field)]] <- m[names(m) != field]
    }
    cases[[paste(base, "in another order")]] <- rev(m)
    cases[[paste(base, "with mu twice")]] <- c(list(mu = "a"), m)
    cases[[paste(base, "unnamed")]] <- unname(m)
    cases[[paste(base, "with an NA name")]] <- stats::setNames(m, replace(names(m), 1, NA))
    cases[[paste(base, "as a pairlist")]] <- as.pairlist(m)
    cases[[paste(base, "as an environment")]] <- list2env(m)
  }
  # Sizes at the limits: a long mu against dims that claim its square, the
  # most rows an int holds (kept: only the first, or all of them).
  big <- bases$one
  cases[["n = 50000, A and B claiming 50000 x 50000"]] <- utils::modifyList(big, list(
    mu = numeric(5e4), x0 = numeric(5e4), A = lying_dim(-diag(2), c(5e4, 5e4)), B = lying_dim(diag(2), c(5e4, 5e4))))
  cases[["nTimes = 2^31 - 1, the first row kept"]] <- utils::modifyList(big, list(nTimes = .Machine$integer.max,
                                                                                rows = 1L))
  cases[["nTimes = 2^31 - 1, every row kept"]] <- utils::modifyList(big, list(nTimes = .Machine$integer.max))
  # Random combinations: each field of a base replaced with probability 1/3.
  set.seed(20261225)
  count <- as.integer(Sys.getenv("PATHWICK_FUZZ_COMBINATIONS", sized(quick = "200", full = "2000")))
  for (k in seq_len(count)) {
    m <- bases[[sample(length(bases), 1)]]
    for (field in names(m)[runif(length(m)) < 1 / 3]) m[field] <- list(pool[[sample(length(pool), 1)]])
    cases[[sprintf("combination %d", k)]] <- m
  }
  outcomes <- engine_outcomes(cases)
  names(outcomes) <- names(cases)
  expect_identical(unsound_outcomes(outcomes), character())
  # The table reaches the engine.
  expect_gt(mean(vapply(outcomes, function(o) "value" %in% o[-1], logical(1))), 0.02)
})
