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
  count <- as.integer(Sys.getenv("PATHWICK_FUZZ_COMBINATIONS", sized(quick = "500", full = "3000")))  # fewer under valgrind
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
