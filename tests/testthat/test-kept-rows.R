# Rows kept by the simulators or taken by [ as the likelihood and the fit
# read them: the values at their own times.

test_that("rows taken by [ have the likelihood and the fit of their values at their times", {
  mu <- c(0, 1)
  A <- matrix(c(-1, 0.4, 0, -0.5), 2)
  B <- matrix(c(1, 0.3, 0, 0.8), 2)
  x <- seeded(6, function() ou_euler(mu, A, B, dt = 0.1, nTimes = 601, noise = "shared", method = "exact"))$value
  paths <- seeded(6, function() ou_paths(mu, A, B, dt = 0.1, nTimes = 201, nPaths = 3, noise = "shared",
                                         method = "exact", threads = 1))$value
  cases <- list(  # a thinned result, its step as plain data (NULL: irregular)
    list(x[seq(1, 601, 10), ], 1),
    list(x[seq(5, 601, 3), ], 0.3),
    list(x[c(1:20, seq(25, 601, 7)), ], NULL),
    list(paths[seq(1, 201, 4), , ], 0.4),
    list(paths[c(1, 3, 4, 10, 50:201), , ], NULL)
  )
  for (case in cases) {
    thinned <- case[[1]]
    values <- if (inherits(thinned, "ou_path")) as.matrix(thinned) else as.array(thinned)
    want <- ou_loglik(values, mu, A, B, grid = time(thinned))
    expect_equal(ou_loglik(thinned, mu, A, B), want, tolerance = 1e-10)
    if (!is.null(case[[2]])) {
      expect_equal(ou_loglik(values, mu, A, B, dt = case[[2]], t0 = time(thinned)[1]), want, tolerance = 1e-10)
    }
  }
  thinned <- x[seq(1, 601, 10), ]
  expect_equal(coef(ou_fit(thinned)), coef(ou_fit(as.matrix(thinned), dt = 1, noise = "shared")), tolerance = 1e-8)
})
