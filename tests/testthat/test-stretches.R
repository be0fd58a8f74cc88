# The engine's plan of a path's rows (src/stretches.h), through
# core_stretches(), against a plain-R transcription of its rule that walks
# the rows one at a time: a stretch ends after row i where the next step
# takes other matrices, where i is a kept row of a list, where the work since
# the last poll reaches the interval (for the dimensions polled between
# rows), or at the last row.

# The plan of the rows of model in the engine's terms (0-based rows and sets,
# -1 for none), row_work the work of a row between polls (0: none).
plan_in_r <- function(model, row_work, per_poll) {
  rows <- if (is.null(model$rows)) model$nTimes else max(model$rows)
  keep <- if (is.null(model$rows)) NULL else model$rows - 1L
  set_of <- function(i) if (is.null(model$steps)) 0 else model$steps[i] - 1  # the step to row i
  out <- matrix(numeric(), 0, 5, dimnames = list(NULL, c("first", "end", "set", "kept", "poll")))
  first <- 1
  work <- 0
  for (i in seq_len(rows - 1)) {
    work <- work + row_work
    polled <- row_work > 0 && work >= per_poll
    kept <- match(i, keep, nomatch = 0) - 1
    if (polled || kept >= 0 || i == rows - 1 || set_of(i + 1) != set_of(i)) {
      set <- if (first == 1 || set_of(first) != set_of(first - 1)) set_of(first) else -1
      out <- rbind(out, c(first, i + 1, set, kept, if (polled) work else 0))
      if (polled) work <- 0
      first <- i + 1
    }
  }
  list(start = is.null(keep) || keep[1] == 0, stretches = out, row_work = row_work)
}

# The engine's row work, from the work of a path (path_cost(), src/ou_engine.h).
work_of_a_row <- function(model) {
  rows <- if (is.null(model$rows)) model$nTimes else max(model$rows)
  if (rows > 1) core_needs(model)$work / (rows - 1) else NA
}

stretch_model <- function(n, nTimes, noise = "per-component", rows = NULL, steps = NULL, K = 1) {
  m <- engine_list(numeric(n), array(-diag(n), c(n, n, K)), array(diag(n), c(n, n, K)), numeric(n), 0.1,
                   as.integer(nTimes), rows, noise, steps)
  m
}

test_that("the rows are stepped in stretches that end only at a change of matrices, a poll or a kept row", {
  cases <- list(
    regular = list(m = stretch_model(1, 10), poll = 1e6),
    `regular, polls inside` = list(m = stretch_model(2, 12), poll = 20),
    `a poll every row` = list(m = stretch_model(1, 6), poll = 1),
    `a poll every third row, exactly` = list(m = stretch_model(2, 12), poll = 24),
    `polls after kept rows, exactly` = list(m = stretch_model(2, 14, rows = c(2L, 3L, 9L, 14L)), poll = 16),
    `shared noise, polls` = list(m = stretch_model(3, 11, "shared"), poll = 30),
    `irregular grid` = list(m = stretch_model(2, 9, steps = c(1L, 1L, 2L, 2L, 2L, 1L, 3L, 3L), K = 3), poll = 1e6),
    `irregular grid, polls inside its runs` =
      list(m = stretch_model(2, 9, steps = c(1L, 1L, 2L, 2L, 2L, 1L, 3L, 3L), K = 3), poll = 20),
    `a change of matrices at every step` = list(m = stretch_model(1, 6, steps = c(1L, 2L, 1L, 2L, 1L), K = 2),
                                                poll = 3),
    `kept rows with row 1` = list(m = stretch_model(2, 12, rows = c(1L, 4L, 5L, 9L)), poll = 1e6),
    `kept rows without row 1` = list(m = stretch_model(2, 12, rows = c(3L, 7L)), poll = 1e6),
    `kept rows, irregular grid and polls` =
      list(m = stretch_model(2, 10, rows = c(2L, 5L, 6L, 10L), steps = c(1L, 1L, 1L, 2L, 2L, 2L, 2L, 1L, 1L), K = 2),
           poll = 17),
    `kept rows, only the last` = list(m = stretch_model(1, 8, rows = 8L), poll = 5),
    `1-row path` = list(m = stretch_model(2, 1), poll = 1),
    `1-row path, row 1 kept` = list(m = stretch_model(2, 5, rows = 1L), poll = 1),
    `2-row path` = list(m = stretch_model(2, 2), poll = 1),
    `polled within rows (a large n)` = list(m = stretch_model(12, 7, rows = c(2L, 6L)), poll = 1)
  )
  for (label in names(cases)) {
    m <- cases[[label]]$m
    got <- core_stretches(m, cases[[label]]$poll)
    # The plan's row work: a path's work per row, or none for a large n.
    per_row <- work_of_a_row(m)
    if (!is.na(per_row)) expect_true(got$row_work %in% c(0, per_row), label = label)
    expect_identical(got, plan_in_r(m, got$row_work, cases[[label]]$poll), label = label)
  }
  expect_identical(core_stretches(stretch_model(2, 12), 1)$row_work, work_of_a_row(stretch_model(2, 12)))
  expect_identical(core_stretches(stretch_model(12, 3), 1)$row_work, 0)
})

test_that("random grids, kept rows and poll intervals plan as the plain-R rule does", {
  set.seed(11)
  for (r in seq_len(60)) {
    n <- sample(c(1:4, 9), 1)
    nTimes <- sample(1:60, 1)
    K <- sample(1:3, 1)
    steps <- if (K > 1 && nTimes > 1) sample.int(K, nTimes - 1, replace = TRUE) else NULL
    if (is.null(steps)) K <- 1
    rows <- if (r %% 3 == 0) NULL else sort(sample.int(nTimes, sample.int(nTimes, 1)))
    m <- stretch_model(n, nTimes, sample(c("per-component", "shared"), 1), rows, steps, K)
    poll <- sample(c(1, 2, 7, 8, 24, 50, 1e6), 1)
    got <- core_stretches(m, poll)
    expect_identical(got, plan_in_r(m, got$row_work, poll), label = sprintf("case %d", r))
  }
})

test_that("core_stretches refuses what does not fit", {
  m <- stretch_model(2, 5)
  expect_refusal(core_stretches(m, 0L), "work_per_poll")
  expect_refusal(core_stretches(m, NA), "work_per_poll")
  expect_refusal(core_stretches(m[names(m) != "A"], 10), "A")
})

test_that("m noises other than n are polled within rows, whatever n; a drawn start leaves the rows' plan as it is", {
  m <- stretch_model(2, 12, "shared")
  for (noises in c(1L, 3L)) {
    other <- utils::modifyList(m, list(B = array(1, c(2, noises, 1)), noises = noises))
    got <- core_stretches(other, 1)
    expect_identical(got$row_work, 0, label = sprintf("m = %d", noises))
    expect_identical(got, plan_in_r(other, 0, 1), label = sprintf("m = %d", noises))
  }
  drawn <- utils::modifyList(m, list(start_factor = diag(2)))
  for (poll in c(1, 24, 1e6)) expect_identical(core_stretches(drawn, poll), core_stretches(m, poll))
})
