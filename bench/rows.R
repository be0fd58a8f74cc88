# What keeping every row costs beyond keeping the last: 32 paths of 10^6
# steps at n = 1 on 8 threads (fewer if the machine has fewer), the two
# timed back to back in alternating order, with R's garbage collection in
# each call (gc.time()) and the allocation of the result alone.  Run from
# the package root after installing pathwick:
#   Rscript bench/rows.R [--reps=21]
suppressPackageStartupMessages({
  library(pathwick)
  library(bench)
})
hit <- grep("^--reps=", commandArgs(trailingOnly = TRUE), value = TRUE)
reps <- if (length(hit)) as.integer(sub(".*=", "", hit[1])) else 21
threads <- min(8, pathwick:::available_cores())
m <- list(mu = 0.5, A = matrix(-1.05), B = matrix(0.95), x0 = 0.2, h = 0.05, nTimes = 1e6 + 1, noise = "per-component")
fs <- list(every = function() do.call(ou_paths, c(m, list(nPaths = 32, threads = threads))),
           last = function() do.call(ou_paths, c(m, list(nPaths = 32, threads = threads, rows = m$nTimes))),
           allocation = function() array(NA_real_, c(m$nTimes, 1, 32)))
timed <- function(f) {
  gc(FALSE)
  g0 <- gc.time()[3]
  t0 <- bench::hires_time()
  f()
  c(s = as.numeric(bench::hires_time() - t0), gc = gc.time()[3] - g0)
}
for (f in fs) f()
runs <- replicate(reps, unlist(lapply(fs[sample(names(fs))], timed))[paste0(rep(names(fs), each = 2), c(".s", ".gc"))])
med <- apply(runs, 1, median)
cat(sprintf("32 paths of 10^6 steps, n = 1, %d threads; median of %d runs\n", threads, reps))
print(data.frame(kept = c("every row", "last row", "allocation and fill alone"),
                 seconds = round(med[c(1, 3, 5)], 4), gc_s = round(med[c(2, 4, 6)], 4), row.names = NULL), row.names = FALSE)
cat(sprintf("every row / last row, paired: %.2f\n", median(runs[1, ] / runs[3, ])))
