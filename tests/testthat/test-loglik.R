# The exact log-likelihood against a plain-R computation written from the
# model alone: each observation's normal density given the one before, its
# mean and covariance from Van Loan's formula over the whole interval.
oracle_loglik <- function(paths, mu, A, Q) {
  n <- length(mu)
  total <- 0
  for (p in paths) {
    x <- p$values
    for (i in seq_len(nrow(x))[-1]) {
      dt <- p$times[i] - p$times[i - 1]
      law <- van_loan_oracle(A, Q, dt)
      r <- x[i, ] - mu - law$M %*% (x[i - 1, ] - mu)
      total <- total - 0.5 * (n * log(2 * pi) + determinant(law$C)$modulus + sum(r * solve(law$C, r)))
    }
  }
  as.vector(total)
}

models <- list(
  list(mu = 0.5, A = matrix(-1.3), B = matrix(0.7)),
  list(mu = c(1, -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2), B = matrix(c(0.5, 0.2, 0, 0.3), 2)),
  list(mu = c(0, 1, 2), A = matrix(c(-2, 0.5, 0, 0.3, -0.8, 0.2, 0.1, -0.4, -1.1), 3),
       B = matrix(c(0.6, 0.1, -0.2, 0, 0.4, 0.1, 0, 0, 0.3), 3))
)

# The data of one case, as ou_loglik() takes it (`x` and the time arguments)
# and as the oracle reads it (a list of paths with their times).
case_data <- function(model, noise, grid, form, seed) {
  set.seed(seed)
  h <- 0.3
  rows <- if (grid == "regular") NULL else sort(c(1, sample(2:120, 40)))
  sim <- function() ou_euler(model$mu, model$A, model$B, h = h, nTimes = 120, times = rows, noise = noise,
                             method = "exact")
  times_of <- function(k) if (grid == "regular") (seq_len(k) - 1) * h^2 else cumsum(c(0.05, runif(k - 1, 0.01, 0.4)))
  switch(form,
    result = {
      x <- sim()
      list(x = x, args = list(), paths = list(list(values = unclass(x)[, , drop = FALSE], times = time(x))))
    },
    matrix = {
      x <- unclass(sim())
      attributes(x) <- list(dim = dim(x))
      times <- times_of(nrow(x))
      args <- if (grid == "regular") list(dt = h^2) else list(grid = times)
      list(x = x, args = args, paths = list(list(values = x, times = times)))
    },
    list = {
      xs <- lapply(1:2, function(k) { x <- unclass(sim()); attributes(x) <- list(dim = dim(x)); x[seq_len(nrow(x) - 3 * k), , drop = FALSE] })
      if (grid == "regular") {
        list(x = xs, args = list(dt = h^2, t0 = 2),
             paths = lapply(xs, function(x) list(values = x, times = 2 + (seq_len(nrow(x)) - 1) * h^2)))
      } else {
        ys <- list(sim(), sim())
        list(x = ys, args = list(), paths = lapply(ys, function(y) list(values = unclass(y)[, , drop = FALSE], times = time(y))))
      }
    },
    array = {
      x <- unclass(ou_paths(model$mu, model$A, model$B, h = h, nTimes = 120, nPaths = 3, times = rows,
                            noise = noise, method = "exact"))
      attributes(x) <- list(dim = dim(x))
      times <- times_of(dim(x)[1])
      args <- if (grid == "regular") list(dt = h^2) else list(grid = times)
      list(x = x, args = args, paths = lapply(1:3, function(p) list(values = matrix(x[, , p], dim(x)[1]), times = times)))
    })
}

test_that("the log-likelihood is the product of the exact transition densities", {
  cases <- expand.grid(n = 1:3, noise = c("shared", "per-component"), grid = c("regular", "irregular"),
                       form = c("result", "matrix", "list", "array"), stringsAsFactors = FALSE)
  for (k in sized(quick = seq(1, nrow(cases), by = 5), full = seq_len(nrow(cases)))) {
    case <- cases[k, ]
    model <- models[[case$n]]
    data <- case_data(model, case$noise, case$grid, case$form, seed = k)
    Q <- covariance_oracle(model$B, case$noise)
    got <- do.call(ou_loglik, c(list(data$x, model$mu, model$A, model$B, noise = case$noise), data$args))
    expect_equal(got, oracle_loglik(data$paths, model$mu, model$A, Q), tolerance = 1e-8,
                 label = paste(case, collapse = " "))
  }
})

test_that("the noise is the data's, else shared; a path of one row adds nothing", {
  m <- models[[2]]
  set.seed(1)
  x <- ou_euler(m$mu, m$A, m$B, h = 0.2, nTimes = 50, noise = "shared", method = "exact")
  recorded <- attr(x, "model")$noise
  default <- if (is.null(recorded)) "shared" else recorded
  expect_identical(ou_loglik(x, m$mu, m$A, m$B), ou_loglik(x, m$mu, m$A, m$B, noise = default))
  plain <- as.matrix(x)
  expect_identical(ou_loglik(plain, m$mu, m$A, m$B, dt = 0.04),
                   ou_loglik(plain, m$mu, m$A, m$B, dt = 0.04, noise = "shared"))
  expect_identical(ou_loglik(list(plain, plain[1, , drop = FALSE]), m$mu, m$A, m$B, dt = 0.04),
                   ou_loglik(plain, m$mu, m$A, m$B, dt = 0.04))
  # The same times given as a step, its square root, a horizon or a grid.
  same <- list(list(h = 0.2), list(horizon = 49 * 0.04), list(grid = (0:49) * 0.04))
  for (args in same)
    expect_equal(do.call(ou_loglik, c(list(plain, m$mu, m$A, m$B), args)), ou_loglik(plain, m$mu, m$A, m$B, dt = 0.04),
                 tolerance = 1e-12)
})

test_that("the log-likelihood of many rows is the same on any number of threads", {
  n <- 10
  set.seed(4)
  A <- -diag(n) + matrix(rnorm(n * n, sd = 0.05), n)
  B <- diag(n)
  x <- ou_paths(double(n), A, B, h = 0.1, nTimes = 20000, nPaths = 3, noise = "shared", method = "exact",
                threads = 2)
  one <- ou_loglik(x, double(n), A, B, noise = "shared", threads = 1)
  for (threads in c(2, 5)) expect_identical(ou_loglik(x, double(n), A, B, noise = "shared", threads = threads), one)
  expect_equal(one, sum(vapply(1:3, function(p) ou_loglik(x[, , p], double(n), A, B, noise = "shared"), 0)),
               tolerance = 1e-12)
})

test_that("the likelihood's transition is Van Loan's", {
  A <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
  Q <- matrix(c(0.3, 0.1, 0.1, 0.2), 2)
  stiff <- matrix(c(-500, 1, 0, -0.01), 2)
  for (case in list(list(A, 1e-6), list(A, 0.01), list(A, 3), list(A, 400), list(stiff, 0.5), list(stiff, 50),
                    list(-A, 2), list(matrix(0, 2, 2), 1))) {
    got <- exact_transitions(case[[1]], Q, case[[2]], NULL)
    want <- van_loan_halved(case[[1]], Q, case[[2]])
    expect_equal(got$D[, , 1], want$D, tolerance = 1e-12)
    expect_equal(got$C[, , 1], want$C, tolerance = 1e-12)
  }
})

test_that("ou_loglik() refuses what is not a model of the data, naming the argument", {
  m <- models[[2]]
  x <- matrix(rnorm(20), 10)
  result <- ou_euler(m$mu, m$A, m$B, h = 0.1, nTimes = 10)
  cases <- list(
    list(quote(ou_loglik(x, 1, m$A, m$B, dt = 1)), "mu", "one level for each of the 2 components"),
    list(quote(ou_loglik(x, m$mu, diag(3), m$B, dt = 1)), "A", "2 x 2"),
    list(quote(ou_loglik(x, m$mu, m$A, c(1, 2), dt = 1)), "B", "2 x 2"),
    list(quote(ou_loglik(x, m$mu, m$A + NA, m$B, dt = 1)), "A", "finite"),
    list(quote(ou_loglik(x, m$mu, m$A, matrix(1, 2, 2), dt = 1)), "B", "singular"),
    list(quote(ou_loglik(x, m$mu, m$A, diag(c(1, 0)), noise = "per-component", dt = 1)), "B", "component 2 has no noise"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B)), "dt", "give the step"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, h = 1)), "dt", "not both"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = -1)), "dt", "> 0"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, grid = 1:9)), "grid", "a time for each of the 10 rows"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, grid = c(1:5, 5:9))), "grid", "increasing"),
    list(quote(ou_loglik(result, m$mu, m$A, m$B, dt = 1)), "dt", "carries its times"),
    list(quote(ou_loglik(replace(x, 7, NA), m$mu, m$A, m$B, dt = 1)), "x", "row 7 holds NA"),
    list(quote(ou_loglik(list(x, x[, 1, drop = FALSE]), m$mu, m$A, m$B, dt = 1)), "x", "same number of components"),
    list(quote(ou_loglik("a", m$mu, m$A, m$B, dt = 1)), "x", "numeric matrix"),
    list(quote(ou_loglik(list(), m$mu, m$A, m$B, dt = 1)), "x", "at least one path"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, dt = 1, noise = "both")), "noise", "must be one of"),
    list(quote(ou_loglik(x, m$mu, -m$A * 1e3, m$B, dt = 1)), "A", "beyond the range of doubles")
  )
  for (case in cases) {
    expect_refusal(eval(case[[1]]), case[[2]], case[[3]], info = deparse(case[[1]]))
  }
})

test_that("the compiled likelihood refuses hostile arguments", {
  skip_if_not_installed("callr")
  outcomes <- callr::r(function() {
    # Each wrapper passes its arguments to the entry point by name.
    outcome <- function(f, ...) tryCatch({ f(...); "ran" }, pathwick_error = function(e) e$argument)
    call <- function(x, steps, mu, D, C, threads = 1L) {
      outcome(pathwick:::core_loglik, x = x, steps = steps, mu = mu, D = D, C = C, threads = threads)
    }
    transitions <- function(A, Q, intervals) outcome(pathwick:::core_transitions, A = A, Q = Q, intervals = intervals)
    moments <- function(x, steps, intervals, center) {
      outcome(pathwick:::core_step_moments, x = x, steps = steps, intervals = intervals, center = center)
    }
    from_moments <- function(moments, center, mu, D, C) {
      outcome(pathwick:::core_loglik_moments, moments = moments, center = center, mu = mu, D = D, C = C)
    }
    x <- matrix(rnorm(6), 3)
    I <- diag(2)
    c(call(1:6, c(0L, 1L, 1L), c(0, 0), I, I), call(x, c(0L, 1L), c(0, 0), I, I),
      call(x, c(0L, 2L, 1L), c(0, 0), I, I), call(x, c(1L, 1L, 1L), c(0, 0), I, I),
      call(x, c(0L, 1L, 1L), 0, I, I), call(x, c(0L, 1L, 1L), c(0, 0), 1, I),
      call(x, c(0L, 1L, 1L), c(0, 0), I, double()), call(x, c(0L, 1L, 1L), c(0, 0), I, -I),
      call(x, c(0L, 1L, 1L), c(0, 0), I, I), call(x, c(0L, 1L, 1L), c(0, 0), I, I, threads = 0L),
      transitions(I, diag(3), 1), transitions(I, I, -1), transitions(I * Inf, I, 1), transitions(I, I, NaN),
      transitions(1:4, I, 1),
      moments(x, c(0L, 1L, 1L), 0L, c(0, 0)), moments(x, c(0L, 1L, 1L), 1L, 0),
      moments(x, c(0L, 2L, 1L), 1L, c(0, 0)), moments(x, c(0L, 1L, 1L), 1L, c(0, 0)),
      from_moments(double(16), c(0, 0), c(0, 0), I, I), from_moments(double(17), 0, c(0, 0), I, I),
      from_moments(c(1, double(16)), c(0, 0), c(0, 0), I, -I), from_moments(c(1, double(16)), c(0, 0), c(0, 0), I, I))
  })
  expect_identical(outcomes, c("x", "steps", "steps", "steps", "mu", "D", "C", "C", "ran", "threads",
                               "Q", "intervals", "A", "intervals", "A",
                               "intervals", "center", "steps", "ran", "moments", "center", "C", "ran"))
})

test_that("imaginary parts are discarded with the simulators' one warning, or refused under warn = 2", {
  m <- models[[2]]
  set.seed(3)
  x <- as.matrix(ou_euler(m$mu, m$A, m$B, h = 0.2, nTimes = 60, noise = "shared", method = "exact"))
  plain <- ou_loglik(x, m$mu, m$A, m$B, dt = 0.04)
  cases <- list(
    list(quote(ou_loglik(x + 1i, m$mu, m$A, m$B, dt = 0.04)), "'x'"),
    list(quote(ou_loglik(x, m$mu + 0i, m$A + 2i, m$B, dt = 0.04 + 1i)), "'dt', 'A'"),
    list(quote(ou_loglik(list(x + 1i, x + 1i), c(m$mu[1] + 1i, m$mu[2]), m$A, m$B + 1i, dt = 0.04)),
         "'x', 'mu', 'B'")
  )
  for (case in cases) {
    warnings <- list()
    value <- withCallingHandlers(eval(case[[1]]), warning = function(w) {
      warnings[[length(warnings) + 1]] <<- w
      invokeRestart("muffleWarning")
    })
    expect_length(warnings, 1)
    expect_s3_class(warnings[[1]], "pathwick_warning")
    expect_identical(conditionMessage(warnings[[1]]), paste0(case[[2]], ": imaginary parts discarded in coercion"))
    expect_identical(warnings[[1]]$call[[1]], quote(ou_loglik))
    expect_equal(value, if (length(eval(case[[1]][[2]])) == 2) 2 * plain else plain, tolerance = 1e-12)
    old <- options(warn = 2)
    expect_refusal(eval(case[[1]]), eval(parse(text = paste0("c(", gsub("'", '"', case[[2]]), ")"))),
                   "imaginary parts discarded")
    options(old)
  }
  expect_silent(ou_loglik(x + 0i, m$mu + 0i, m$A, m$B, dt = 0.04))
  expect_warning(fit <- ou_fit(x + 1i, dt = 0.04), "^'x': imaginary parts discarded in coercion$",
                 class = "pathwick_warning")
  expect_identical(coef(fit), coef(ou_fit(x, dt = 0.04)))
})

test_that("the log-likelihood is its plain-R transcription, bit for bit", {
  # So the same bits under any BLAS, compiler or contraction into fused
  # multiply-adds.  On a regular grid and on one whose every interval is
  # its own; B B^T summed column by column, as noise_covariance() does.
  for (n in 1:3) {
    model <- models[[n]]
    Q <- Reduce(`+`, lapply(seq_len(n), function(k) outer(model$B[, k], model$B[, k])))
    set.seed(n)
    # Steps short and long beside A's time scales: up to a few halvings.
    grids <- list(0.2, 3, cumsum(c(0.3, runif(59, 0.01, 5))))
    for (grid in grids) {
      x <- matrix(rnorm(60 * n), 60)
      regular <- length(grid) == 1
      args <- if (regular) list(dt = grid) else list(grid = grid)
      got <- do.call(ou_loglik, c(list(x, model$mu, model$A, model$B, noise = "shared"), args))
      intervals <- if (regular) rep(grid, 59) else diff(grid)
      expect_identical(got, loglik_transcript(x, intervals, model$mu, model$A, Q),
                       label = sprintf("n = %d, %s", n, if (regular) paste("dt =", grid) else "irregular grid"))
    }
  }
})

test_that("all_finite() finds a non-finite entry, and finite entries whose sum overflows are finite", {
  cases <- list(list(c(1, 2, 3), TRUE), list(c(1, NA, 3), FALSE), list(c(1, NaN), FALSE), list(c(Inf, -Inf), FALSE),
                list(c(-Inf, 1), FALSE), list(c(.Machine$double.xmax, .Machine$double.xmax), TRUE), list(double(), TRUE))
  for (case in cases) expect_identical(pathwick:::all_finite(case[[1]]), case[[2]], label = format(case[[1]]))
})
