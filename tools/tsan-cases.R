# Runs ou_paths() on several threads under ThreadSanitizer: paths of several
# sizes, kept rows, the normal kinds made in compiled code (Inversion and
# "fast" in the lanes, of every width), a progress callback, one that fails, summaries
# across paths, and an interrupt; and the likelihood's sum.  Any report of a
# data race ends R with TSAN_OPTIONS' exit code.
library(pathwick)
run <- function(...) ou_paths(..., threads = 4)
set.seed(1)
for (kind in c("Inversion", "Box-Muller")) {
  RNGkind(normal.kind = kind)
  for (n in c(1, 3, 9)) {
    a <- run(numeric(n), -diag(n), diag(n), h = 0.1, nTimes = 50, nPaths = 64)
    b <- run(numeric(n), -diag(n), diag(n), h = 0.1, nTimes = 50, nPaths = 64, rows = c(10, 50))
    # m noises other than n, and starts of each path's own: a column of x0
    # or a draw of the stationary law.
    c <- run(numeric(n), -diag(n), matrix(1, n, 2), h = 0.1, nTimes = 50, nPaths = 64, noise = "shared",
             x0 = matrix(seq_len(n * 64), n))
    d <- run(numeric(n), -diag(n), diag(n), h = 0.1, nTimes = 50, nPaths = 64, x0 = "stationary")

  }
}
seen <- 0
model <- pathwick:::engine_list(0, matrix(-1), matrix(1), 0, 0.1, 1e5L + 1L, NULL, "per-component")
paths <- function(threads, progress) pathwick:::core_paths(model, 1L, 1:64, threads, progress, c("Inversion", "Rejection"))
invisible(paths(4L, function(done) seen <<- done))
stopifnot(seen > 0)
# More threads than paths, as many as an int holds.
invisible(paths(.Machine$integer.max, NULL))
# Paths side by side at every width, a last group part empty, on threads.
for (width in .Call(pathwick:::cOULanes)$widths) for (kind in c("Inversion", "fast"))
  invisible(pathwick:::core_paths_at_width(model, 1L, 1:11, 3L, width, NULL, c(kind, "Rejection")))
# An error in the progress callback stops the threads as an interrupt would.
stopped <- tryCatch(paths(4L, function(done) stop("enough")), error = conditionMessage)
stopifnot(identical(stopped, "enough"))
# Summaries across paths on threads, each task writing rows of its own.
x <- run(numeric(3), -diag(3), diag(3), h = 0.1, nTimes = 300, nPaths = 500)
x[5, 2, 7] <- NA
for (na.rm in c(FALSE, TRUE)) {
  s <- pathwick:::core_summary(x, seq_len(300), 1:3, c(0.1, 0.5, 0.9), na.rm, 4L)
  stopifnot(identical(s, pathwick:::core_summary(x, seq_len(300), 1:3, c(0.1, 0.5, 0.9), na.rm, 1L)))
}
# The likelihood's sum over many rows in chunks on threads.
long <- ou_euler(numeric(3), -diag(3), diag(3), h = 0.1, nTimes = 3e5, noise = "shared", method = "exact")
stopifnot(identical(ou_loglik(long, numeric(3), -diag(3), diag(3), threads = 4),
                    ou_loglik(long, numeric(3), -diag(3), diag(3), threads = 1)))
# The Kalman filter on threads across subjects, on irregular times where
# each row's transition is made as the filter goes (each thread with its own
# copy of the decomposition), with error and missing entries.
set.seed(4)
subjects <- lapply(1:6, function(k) {
  times <- cumsum(runif(400, 0.05, 0.15))
  x <- ou_path(c(0, 1), -diag(2), diag(2), x0 = c(0, 1), grid = times)
  x[sample(length(x), 40)] <- NA
  x
})
filtered <- function(threads) ou_loglik(subjects, c(0, 1), -diag(2) + 0.1, diag(2), error = 0.05,
                                        start = "stationary", threads = threads)
stopifnot(identical(filtered(4), filtered(1)))
# First passages on threads, Inversion in lanes (each lane taking its
# chunk's next path), Box-Muller one at a time, each writing its own slot.
for (kind in c("Inversion", "Box-Muller")) {
  RNGkind(normal.kind = kind)
  fp <- function(threads) ou_first_passage(c(0, 0), -diag(2), diag(2), x0 = c(1, 0), level = 0, dt = 0.1,
                                           horizon = 3, nPaths = 500, noise = "shared", threads = threads)
  set.seed(2); four <- fp(4)
  set.seed(2); stopifnot(identical(four, fp(1)))
}
# A result large enough that R collects its garbage in full to allocate it,
# beside the workers writing into the memory R then adopts.
invisible(gc())
big <- run(0, matrix(-1), matrix(1), h = 0.1, nTimes = 1e6, nPaths = 16, noise = "per-component")
set.seed(3); one <- run(0, matrix(-1), matrix(1), h = 0.1, nTimes = 1e6, nPaths = 16, noise = "per-component", which = 5)
set.seed(3); stopifnot(identical(unclass(run(0, matrix(-1), matrix(1), h = 0.1, nTimes = 1e6, nPaths = 16,
                                             noise = "per-component"))[, , 5], unclass(one)[, , 1]))
rm(big, one)
# check-native.sh sends SIGINT a second after this file appears (a shell
# started from here would not survive the sanitizer's preload).
invisible(file.create(Sys.getenv("PATHWICK_TSAN_READY")))
t0 <- Sys.time()
interrupted <- tryCatch(run(numeric(4), -diag(4), diag(4), h = 0.1, nTimes = 1e6, nPaths = 64),
                        interrupt = function(e) "interrupted")
if (!identical(interrupted, "interrupted")) stop("not interrupted: ", paste(dim(interrupted), collapse = " x "), " after ", format(Sys.time() - t0))
cat("tsan cases done\n")
