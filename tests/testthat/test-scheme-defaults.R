# The scheme a call gets when it does not choose one: in the core's unit,
# h, the core's per-component Euler scheme with its numbers of every
# release; in the model's own units (dt, horizon, grid), the SDE as written,
# dX = A (X - mu) dt + B dW: shared noise, by the exact transition in
# ou_paths() and ou_path(), by the Euler step in ou_euler().

defaults_model <- list(mu = c(0.5, -1), A = matrix(c(-1, 0.4, 0.3, -2), 2), B = matrix(c(0.8, 0.5, 0, 0.4), 2))

# f on defaults_model with `more` arguments, nPaths = 2 for ou_paths().
defaults_call <- function(f, more) {
  do.call(f, c(defaults_model, if (f == "ou_paths") list(nPaths = 2, threads = 1), more))
}

test_that("each way of giving time, with and without noise and method, records the scheme the rule gives", {
  core <- c("per-component", "euler")
  written <- list(ou_euler = c("shared", "euler"), ou_paths = c("shared", "exact"), ou_path = c("shared", "exact"))
  as_given <- function(scheme) list(ou_euler = scheme, ou_paths = scheme, ou_path = scheme)
  in_h <- list(list(h = 0.5, nTimes = 5), list(h = 0.5, horizon = 2))
  in_model_units <- list(list(dt = 0.25, nTimes = 5), list(dt = 0.25, horizon = 2), list(horizon = 2, nTimes = 5),
                         list(grid = seq(0, 2, by = 0.25)))
  cases <- list()
  add <- function(times, given, want) {
    for (time in times) cases[[length(cases) + 1]] <<- list(args = c(time, given), want = want)
  }
  add(in_h, list(), as_given(core))
  add(in_h, list(noise = "shared"), as_given(c("shared", "euler")))
  add(in_h, list(method = "exact"), as_given(c("per-component", "exact")))
  add(in_h, list(noise = "shared", method = "exact"), as_given(c("shared", "exact")))
  add(in_model_units, list(), written)
  add(in_model_units, list(noise = "per-component"),
      list(ou_euler = core, ou_paths = c("per-component", "exact"), ou_path = c("per-component", "exact")))
  add(in_model_units, list(method = "euler"), as_given(c("shared", "euler")))
  add(in_model_units, list(method = "exact"), as_given(c("shared", "exact")))
  add(in_model_units, list(noise = "per-component", method = "euler"), as_given(core))
  add(list(list(dt = 0.25, nTimes = 5)), list(noise = NULL, method = NULL), written)
  labels <- c(`per-component euler` = "Euler, per-component noise (the core's scheme)",
              `shared euler` = "Euler, shared noise", `per-component exact` = "exact transition, per-component noise",
              `shared exact` = "exact transition, shared noise")
  for (case in cases) {
    for (f in names(case$want)) {
      label <- sprintf("%s(%s)", f, paste(names(case$args), vapply(case$args, deparse, ""), sep = " = ", collapse = ", "))
      x <- defaults_call(f, case$args)
      model <- attr(x, "model")
      expect_identical(c(model$noise, model$method), case$want[[f]], label = label)
      expect_match(capture.output(print(x))[1], labels[[paste(case$want[[f]], collapse = " ")]], fixed = TRUE,
                   label = label)
    }
  }
})

test_that("calls in h give the core's recursion, bit for bit, on R's generator or on each stream", {
  local_rng_kind()
  for (kind in c("Inversion", "Box-Muller")) {
    for (case in list(ou_case(n = 3, nTimes = 9, h = 0.3, seed = 2), ou_case(n = 1, nTimes = 20, h = 0.1, seed = 3))) {
      # Every call first: on_stream() leaves the generator on a stream.
      RNGkind("Mersenne-Twister", kind)
      oracle <- function() ou_oracle(case$mu, case$A, case$B, case$x0, case$h, case$nTimes)
      one <- seeded(8, function() do.call(ou_euler, case))
      want <- seeded(8, oracle)
      streams <- seeded(8, function() ou_stream_seeds(3))
      many <- seeded(8, function() do.call(ou_paths, c(case, list(nPaths = 3, threads = 2))))
      single <- seeded(8, function() do.call(ou_path, case))
      expect_identical(as.matrix(one$value), want$value, label = kind)
      expect_identical(one$seed, want$seed, label = kind)
      expect_identical(many$seed, streams$seed, label = kind)
      expect_identical(single$seed, streams$seed, label = kind)
      for (p in 1:3) expect_identical(as.matrix(many$value[, , p]), on_stream(streams$value[[p]], oracle), label = kind)
      expect_identical(as.matrix(single$value), on_stream(streams$value[[1]], oracle), label = kind)
    }
  }
})

test_that("calls in the model's units are the calls with noise = \"shared\" and the method given", {
  times <- list(list(dt = 0.1, nTimes = 30), list(dt = 0.1, horizon = 2.9), list(horizon = 2.9, nTimes = 30),
                list(grid = c(0, 0.1, 0.5, 0.6, 2.9)), list(dt = 0.1, horizon = 2.9, rows = c(1, 10, 30)))
  method <- c(ou_euler = "euler", ou_paths = "exact", ou_path = "exact")
  for (time in times) {
    for (f in names(method)) {
      # The Euler step needs equal steps: ou_euler() on an irregular grid is
      # refused, given the method or not.
      if (f == "ou_euler" && !is.null(time$grid)) next
      label <- sprintf("%s(%s)", f, paste(names(time), collapse = ", "))
      default <- seeded(12, function() defaults_call(f, time))
      given <- seeded(12, function() defaults_call(f, c(time, noise = "shared", method = method[[f]])))
      expect_identical(default, given, label = label)
      if (is.null(time$grid)) {
        old <- seeded(12, function() defaults_call(f, c(time, noise = "per-component", method = "euler")))
        expect_false(isTRUE(all.equal(as.array(default$value), as.array(old$value))), label = label)
      }
    }
  }
})

test_that("ou_path() is path 1 of ou_paths() under the same generator state, and moves it as much", {
  local_rng_kind()
  mu <- c(level = 1, trend = -1)
  for (kind in c("Inversion", "Box-Muller", "Kinderman-Ramage")) {
    for (time in list(list(dt = 0.05, horizon = 3), list(h = 0.2, nTimes = 40, noise = "shared"),
                      list(grid = c(0, 0.3, 1, 4), noise = "per-component"), list(dt = 0.05, nTimes = 61, at = c(0, 3)))) {
      RNGkind("Mersenne-Twister", kind)
      args <- c(list(mu = mu, A = defaults_model$A, B = defaults_model$B), time)
      single <- seeded(21, function() do.call(ou_path, args))
      label <- sprintf("%s: %s", kind, paste(names(time), collapse = ", "))
      for (nPaths in c(1, 4)) {
        many <- seeded(21, function() do.call(ou_paths, c(args, list(nPaths = nPaths, threads = 2))))
        expect_identical(single$value, many$value[, , 1], label = label)
        expect_identical(single$seed, many$seed, label = label)
      }
      expect_s3_class(single$value, "ou_path")
    }
  }
})

test_that("the advice on B's off-diagonal entries comes with the core's default noise only", {
  told <- pathwick:::told
  withr::defer(told$default_noise <- TRUE)
  for (f in c("ou_euler", "ou_paths", "ou_path")) {
    told$default_noise <- NULL
    expect_silent(defaults_call(f, list(dt = 0.25, nTimes = 3)))
    expect_silent(defaults_call(f, list(grid = 0:2, noise = "per-component")))
    expect_silent(defaults_call(f, list(h = 0.5, nTimes = 3, noise = "per-component")))
    w <- tryCatch(defaults_call(f, list(h = 0.5, nTimes = 3)), warning = identity)
    expect_s3_class(w, "pathwick_warning")
    expect_identical(w$argument, "noise")
    expect_match(conditionMessage(w), "give the step as 'dt'", fixed = TRUE)
    expect_identical(w$call[[1]], as.name(f))
    expect_silent(defaults_call(f, list(h = 0.5, nTimes = 3)))
  }
})
