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

test_that("a batch carries only its own paths' columns of a start a path, and makes the same paths from them", {
  local_rng_kind()  # R's generator draws the paths of a kind it does not compute
  n <- 2
  paths <- 20
  starts <- matrix(seq_len(n * paths) / 7 - 3, n)
  model <- engine_list(mu = c(0, 1), A = -diag(2), B = matrix(c(1, 0.3, 0, 0.8), 2), x0 = starts,
                       noise_scale = 0.1, nTimes = 30, rows = c(1L, 30L), noise = "per-component")
  shared <- engine_list(mu = c(0, 1), A = -diag(2), B = matrix(c(1, 0.3, 0.5, 0, 0.8, 1), 2), x0 = starts,
                        noise_scale = 0.1, nTimes = 30, rows = NULL, noise = "shared")
  # which: a group's run, a short one, paths out of order, one path
  cases <- list(9:16, 17:20, c(12L, 9L, 15L), 5L, seq_len(paths))
  for (which in cases) {
    label <- paste(which, collapse = " ")
    batch <- batch_model(model, which)
    expect_identical(batch$x0, starts[, min(which):max(which), drop = FALSE], label = label)
    expect_identical(batch$x0_first, min(which), label = label)
    job <- batch_job(model, 3L, which, RNGkind()[2:3], threads_wanted(1, call = NULL), "t")
    expect_identical(job$model, batch, label = label)
    for (m in list(model, shared)) {
      for (kind in c("Inversion", "Box-Muller", "fast", "Kinderman-Ramage")) {
        info <- paste(label, m$noise, kind)
        normals <- c(kind, "Rejection")
        expect_identical(core_paths(batch_model(m, which), 3L, which, 2L, normals = normals),
                         core_paths(m, 3L, which, 2L, normals = normals), info = info)
      }
      for (w in c(1L, 2L, core_lane_width())) {
        expect_identical(core_paths_at_width(batch_model(m, which), 3L, which, 1L, w),
                         core_paths_at_width(m, 3L, which, 1L, w), info = paste(label, m$noise, "width", w))
      }
    }
  }
  # One start for every path: the model as it is.
  single <- utils::modifyList(model, list(x0 = c(1, 2)))
  expect_identical(batch_model(single, 9:16), single)
  # A path outside the columns carried is refused, as one beyond x0's columns.
  batch <- batch_model(model, 9:16)
  for (p in c(8L, 17L)) {
    expect_refusal(core_paths(batch, 3L, c(9L, p), 1L), "x0",
                   sprintf("'x0' has the columns of paths 9 to 16, but path %d is asked for", p), whole = TRUE)
  }
  expect_refusal(core_paths(model, 3L, 21L, 1L), "x0", "'x0' has a column a path, 20, but path 21 is asked for",
                 whole = TRUE)
  for (bad in list(0L, NA_integer_, "9", 2^31, 9.5, c(9L, 10L))) {
    expect_refusal(core_paths(utils::modifyList(batch, list(x0_first = bad)), 3L, 9L, 1L), "x0_first",
                   "'x0_first' must be a whole number from 1 to 2147483647", whole = TRUE, info = deparse(bad))
  }
  far <- utils::modifyList(batch, list(x0_first = .Machine$integer.max))
  expect_refusal(core_paths(far, 3L, 9L, 1L), "x0", "'x0' has the columns of paths 2147483647 to 2147483654")
})

test_that("a cluster's batches, over several rounds, make the serial paths: one start, or a start a path", {
  skip_on_cran()
  skip_if_quick("a socket cluster")
  socket <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(socket))
  threads <- threads_wanted(1, call = NULL)
  token <- sync_cluster(socket, threads, NULL)
  # Paths not in one run, nor a whole number of groups, the last batch
  # short; with a start a path, each batch carries only its own columns.
  cases <- list(list(x0 = c(1, 2), which = c(3:12, 20L)),
                list(x0 = matrix(seq_len(2 * 20) / 5, 2), which = c(3:12, 20L, 1L)))
  for (case in cases) {
    model <- engine_list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = case$x0, noise_scale = 0.1, nTimes = 50,
                         rows = c(1L, 25L, 50L), noise = "per-component")
    # Work enough for a batch a worker.
    needs <- utils::modifyList(core_needs(model), list(work = 1e8))
    expect_gt(length(cluster_batches(model, needs, case$which, 2)), 1)
    paths <- cluster_paths(socket, model, needs, 7L, case$which, RNGkind()[2:3], threads, token)
    expect_identical(paths, core_paths(model, seed = 7L, which = case$which, threads = 1L))
  }
})
