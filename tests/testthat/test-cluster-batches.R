# The batches of a cluster or a future plan: whole groups of the lanes'
# width, in as few rounds as the work and the result's size allow.

# The rule, stated plainly: over every size of batch in whole groups that a
# batch's result allows (at least one group), the fewest rounds of
# `per_round` batches, and of the sizes that reach them the smallest, so that
# the groups go as evenly as they can; per_round is the workers, fewer when
# the paths have fewer groups or the whole work fewer units of `least`.
batches_oracle <- function(paths, width, workers, work, path_bytes, least = batch_work) {
  groups <- ceiling(paths / width)
  per_round <- max(1, min(workers, groups, floor(work * paths / least)))
  sizes <- seq_len(groups)
  sizes <- sizes[sizes == 1 | sizes * width * path_bytes <= batch_bytes]
  rounds <- vapply(sizes, function(s) ceiling(ceiling(groups / s) / per_round), 0)
  s <- width * min(sizes[rounds == min(rounds)])
  starts <- seq(1, paths, by = s)
  pmin(s, paths - starts + 1)
}

test_that("batches hold whole groups of the lanes' width, in as few rounds as the work allows", {
  # paths, width, workers, work a path, rows, components: the batches' sizes
  cases <- list(
    list(16, 4, 2, 4e6, 1, 10, c(8, 8)),           # one batch a worker, each of two whole groups
    list(16, 2, 2, 4e6, 1, 10, c(8, 8)),
    list(17, 4, 2, 4e6, 1, 10, c(12, 5)),          # five groups: three and two, the last one short
    list(5, 1, 2, 4e7, 1, 10, c(3, 2)),
    list(3, 4, 4, 4e6, 1, 10, 3),                  # one group, however many workers
    list(32, 4, 4, 5e7 / 32, 1, 1, c(16, 16)),     # work for two batches of batch_work only
    list(100, 4, 2, 1000, 1, 1, 100),              # too little work for more than one batch
    list(16, 4, 2, 4e6, 1e5, 5, c(4, 4, 4, 4)),    # a group's result is batch_bytes: two rounds
    list(40, 4, 3, 4e6, 5e4, 5, rep(8, 5)),        # two groups a batch: the fewest rounds, two
    list(8, 4, 2, 4e6, 1e6, 5, c(4, 4)),           # a group beyond batch_bytes is still one batch
    list(9, 4, 8, 4e7, 1, 1, c(4, 4, 1))
  )
  for (case in cases) {
    names(case) <- c("paths", "width", "workers", "work", "rows", "n", "sizes")
    model <- list(mu = numeric(case$n), nTimes = 10 * case$rows, rows = seq_len(case$rows))
    batches <- cluster_batches(model, list(work = case$work), seq_len(case$paths) + 3L, case$workers, case$width)
    label <- paste(names(case)[1:6], unlist(case[1:6]), sep = " = ", collapse = ", ")
    expect_identical(as.numeric(lengths(batches)), as.numeric(case$sizes), label = label)
    expect_identical(as.numeric(lengths(batches)),
                     batches_oracle(case$paths, case$width, case$workers, case$work, 8 * case$rows * case$n),
                     label = label)
    expect_identical(unname(unlist(batches)), seq_len(case$paths), label = label)
  }
  # Every row simulated is kept when the model names none.
  all_rows <- cluster_batches(list(mu = numeric(5), nTimes = 1e5, rows = NULL), list(work = 4e6), 1:16, 2, 4)
  expect_identical(as.numeric(lengths(all_rows)), c(4, 4, 4, 4))
})

test_that("core_lane_width() is the lanes' widest width on this machine", {
  model <- engine_list(mu = 0, A = matrix(-1), B = matrix(1), x0 = 0, noise_scale = 0.1, nTimes = 11, rows = NULL,
                       noise = "per-component")
  width <- core_lane_width()
  expect_true(width %in% c(1L, 2L, 4L, 8L))
  # The widest: the lanes accept it, and nothing wider.
  expect_identical(dim(core_paths_at_width(model, 1L, 1:3, 1L, width)), c(11L, 1L, 3L))
  expect_error(core_paths_at_width(model, 1L, 1:3, 1L, 2L * width), class = "pathwick_error")
})

test_that("a socket cluster takes batches of less work than a future plan", {
  # paths, width, workers, work a path: the batches' sizes on a future plan
  # (batch_work) and on a socket cluster (cluster_work)
  cases <- list(
    list(16, 8, 2, 1e6, 16, c(8, 8)),               # 16e6 units: one future batch, two cluster batches
    list(64, 8, 4, 3e5, 64, rep(16, 4)),          # 19.2e6 units: four cluster batches
    list(64, 8, 4, 2e5, 64, c(24, 24, 16)),         # 12.8e6 units: three cluster batches
    list(16, 8, 2, 2e5, 16, 16)                     # 3.2e6 units: too little for two, either way
  )
  model <- list(mu = 0, nTimes = 10, rows = 10L)
  for (case in cases) {
    names(case) <- c("paths", "width", "workers", "work", "future", "cluster")
    label <- paste(names(case)[1:4], unlist(case[1:4]), sep = " = ", collapse = ", ")
    for (kind in c("future", "cluster")) {
      least <- if (kind == "future") batch_work else cluster_work
      sizes <- as.numeric(lengths(cluster_batches(model, list(work = case$work), seq_len(case$paths), case$workers,
                                                  case$width, least = least)))
      expect_identical(sizes, as.numeric(case[[kind]]), label = paste(kind, label))
      expect_identical(sizes, batches_oracle(case$paths, case$width, case$workers, case$work, 8, least),
                       label = paste(kind, label))
    }
  }
})
