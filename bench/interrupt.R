# Time from SIGINT to the interrupt reaching R.  Paths: shared-noise paths of
# large n (n draws a step for n^2 work), on R's main thread (ou_euler()) and
# on 4 threads (ou_paths()).  The likelihood: ou_loglik() of 60-d data on
# 4200 distinct intervals (its transitions, about n^3 a product), and the
# moments' likelihood a fit evaluates, on as many intervals.  Each run is a
# child R process that sets up, then starts a long call; this process sends
# it SIGINT `--after` seconds after the call began (long enough for the
# setup of n = 8000 to be over and the engine to be running; 1 s for the
# likelihood, 0.5 s for the moments) and the child notes when its handler
# ran.  Prints the median over `--reps` runs.
# Run from the package root after installing pathwick:
#   Rscript bench/interrupt.R [--dims=2000,4000,8000] [--reps=3] [--after=4] [--cases=paths,loglik]
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(hit)) type.convert(sub("^--[^=]*=", "", hit[1]), as.is = TRUE) else default
}
dims <- as.numeric(strsplit(as.character(opt("dims", "2000,4000,8000")), ",")[[1]])
reps <- opt("reps", 3)
after <- opt("after", 4)
cases <- strsplit(opt("cases", "paths,loglik"), ",")[[1]]

# Seconds from the signal to the handler in the child, for one run of
# long(ready, ...), which sets up, creates the file `ready`, and starts.
signal_to_stop <- function(long, args, after) {
  ready <- tempfile()
  child <- callr::r_bg(function(long, args, ready) {
    library(pathwick)
    tryCatch({ do.call(long, c(list(ready = ready), args)); NA_real_ }, interrupt = function(e) as.numeric(Sys.time()))
  }, args = list(long = long, args = args, ready = ready))
  on.exit(child$kill())
  while (!file.exists(ready) && child$is_alive()) Sys.sleep(0.01)
  Sys.sleep(after)
  sent <- as.numeric(Sys.time())
  child$interrupt()
  child$wait(120000)
  child$get_result() - sent
}

paths <- function(ready, n, threads) {
  A <- -diag(n)
  B <- diag(n)
  file.create(ready)
  if (threads == 0) {
    ou_euler(numeric(n), A, B, h = 0.01, nTimes = 1e5, rows = 1e5, noise = "shared")
  } else {
    ou_paths(numeric(n), A, B, h = 0.01, nTimes = 1e5, rows = 1e5, nPaths = threads, threads = threads,
             noise = "shared")
  }
}

# ou_loglik() of n components on K distinct intervals: K transitions.
loglik <- function(ready, n, K) {
  set.seed(1)
  x <- matrix(rnorm((K + 1) * n), K + 1, n)
  grid <- cumsum(c(0, 0.01 + seq_len(K) * 1e-5))
  file.create(ready)
  ou_loglik(x, numeric(n), -diag(n), diag(n), grid = grid)
}

# The moments' likelihood of n components on K intervals, one evaluation of
# a fit's (about 1.8 s at n = 60, K = 4200; the signal comes 0.5 s into it).
moments <- function(ready, n, K) {
  set.seed(1)
  x <- matrix(rnorm((K + 1) * n), K + 1, n)
  steps <- c(0L, seq_len(K))
  center <- colMeans(x)
  m <- pathwick:::core_step_moments(x, steps, K, center)
  D <- array(0, c(n, n, K))
  C <- array(diag(n), c(n, n, K))
  file.create(ready)
  pathwick:::core_loglik_moments(m, center, numeric(n), D, C)
}

report <- function(what, where, s) {
  cat(sprintf("%-28s %12s %10.3f   [%s]\n", what, where, median(s), paste(sprintf("%.3f", s), collapse = " ")))
}
cat(sprintf("%-28s %12s %10s   (seconds from SIGINT to the handler; median of %d)\n", "case", "where", "stop", reps))
if ("paths" %in% cases) {
  for (n in dims) {
    for (threads in c(0, 4)) {
      s <- vapply(seq_len(reps), function(r) signal_to_stop(paths, list(n = n, threads = threads), after), 0)
      report(sprintf("paths, n = %d", n), if (threads == 0) "main thread" else "4 threads", s)
    }
  }
}
if ("loglik" %in% cases) {
  s <- vapply(seq_len(reps), function(r) signal_to_stop(loglik, list(n = 60, K = 4200), 1), 0)
  report("ou_loglik, n = 60, K = 4200", "main thread", s)
  s <- vapply(seq_len(reps), function(r) signal_to_stop(moments, list(n = 60, K = 4200), 0.5), 0)
  report("moments, n = 60, K = 4200", "main thread", s)
}
