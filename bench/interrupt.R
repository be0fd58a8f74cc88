# Time from SIGINT to the interrupt reaching R, for shared-noise paths of
# large n (n draws a step for n^2 work), on R's main thread (ou_euler()) and
# on 4 threads (ou_paths()).  Each run is a child R process that starts a
# long call; this process sends it SIGINT after `--after` seconds (long
# enough for the setup of n = 8000 to be over and the engine to be running)
# and the child notes when its handler ran.  Prints the median over `--reps`
# runs.
# Run from the package root after installing pathwick:
#   Rscript bench/interrupt.R [--dims=2000,4000,8000] [--reps=3] [--after=4]
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(hit)) type.convert(sub(".*=", "", hit[1]), as.is = TRUE) else default
}
dims <- as.numeric(strsplit(as.character(opt("dims", "2000,4000,8000")), ",")[[1]])
reps <- opt("reps", 3)
after <- opt("after", 4)

# Seconds from the signal to the handler in the child, for one run.
signal_to_stop <- function(n, threads) {
  ready <- tempfile()
  child <- callr::r_bg(function(n, threads, ready) {
    library(pathwick)
    A <- -diag(n)
    B <- diag(n)
    long <- if (threads == 0) {
      function() ou_euler(numeric(n), A, B, h = 0.01, nTimes = 1e5, times = 1e5, noise = "shared")
    } else {
      function() ou_paths(numeric(n), A, B, h = 0.01, nTimes = 1e5, times = 1e5, nPaths = threads,
                          threads = threads, noise = "shared")
    }
    file.create(ready)
    tryCatch({ long(); NA_real_ }, interrupt = function(e) as.numeric(Sys.time()))
  }, args = list(n = n, threads = threads, ready = ready))
  on.exit(child$kill())
  while (!file.exists(ready) && child$is_alive()) Sys.sleep(0.01)
  Sys.sleep(after)
  sent <- as.numeric(Sys.time())
  child$interrupt()
  child$wait(120000)
  child$get_result() - sent
}

cat(sprintf("%6s %12s %10s   (seconds from SIGINT to the handler; median of %d)\n", "n", "where", "stop", reps))
for (n in dims) {
  for (threads in c(0, 4)) {
    s <- vapply(seq_len(reps), function(r) signal_to_stop(n, threads), numeric(1))
    cat(sprintf("%6d %12s %10.3f   [%s]\n", n, if (threads == 0) "main thread" else "4 threads", median(s),
                paste(sprintf("%.3f", s), collapse = " ")))
  }
}
