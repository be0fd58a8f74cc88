# What keeping every row costs beyond keeping the last: 32 paths at n = 1
# (10^6 steps) and n = 5 (10^5 steps), on 1 and 8 threads (fewer if the
# machine has fewer), each thread count in a process of its own pinned to
# that many cores by taskset where there is one.  In each process the two
# are timed back to back in an order drawn afresh each repetition, with R's
# garbage collection in each call (gc.time()); the ratio is the median of
# the paired ratios.  Writes inst/bench/rows.csv through bench/record.R.
# Run from the package root after installing pathwick:
#   Rscript bench/rows.R [--reps=11] [--record=FALSE] [--cores=0-7]
# --cores: the cores to pin to (a list as taskset takes it, say 4-11), the
# first of them for one thread, the first eight for eight; 0-7 unless told.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub("^--[^=]*=", "", hit[1]) else default
}
reps <- as.integer(option("reps", "11"))

cases <- data.frame(n = c(1, 5), steps = c(1e6, 1e5))

# One process: every case on `threads` threads, reps paired repetitions.
measure <- function(threads, reps) {
  suppressPackageStartupMessages(library(pathwick))
  timed <- function(f) {
    gc(FALSE)
    g0 <- gc.time()[3]
    t0 <- proc.time()[[3]]
    f()
    c(s = proc.time()[[3]] - t0, gc = gc.time()[[3]] - g0)
  }
  rows <- lapply(seq_len(nrow(cases)), function(i) {
    n <- cases$n[i]
    m <- list(mu = rep(0.5, n), A = -diag(1.05, n), B = diag(0.95, n), h = 0.05, nTimes = cases$steps[i] + 1,
              noise = "per-component", nPaths = 32, threads = threads)
    fs <- list(every = function() do.call(ou_paths, m),
               last = function() do.call(ou_paths, c(m, list(rows = m$nTimes))))
    for (f in fs) f()
    runs <- replicate(reps, {
      order <- sample(names(fs))
      unlist(lapply(fs[order], timed))[c("every.s", "every.gc", "last.s", "last.gc")]
    })
    data.frame(threads = threads, n = n, paths = 32, steps = cases$steps[i],
               every_s = median(runs["every.s", ]), every_gc_s = median(runs["every.gc", ]),
               last_s = median(runs["last.s", ]), ratio = median(runs["every.s", ] / runs["last.s", ]))
  })
  do.call(rbind, rows)
}

child <- option("child", "")
if (nzchar(child)) {
  saveRDS(measure(as.integer(option("threads", "1")), reps), child)
  quit(save = "no")
}

source(file.path("bench", "record.R"))
cores <- parallel::detectCores()
core_list <- unlist(lapply(strsplit(strsplit(option("cores", "0-7"), ",")[[1]], "-"), function(r) {
  r <- as.integer(r)
  seq(r[1], r[length(r)])
}))
taskset <- Sys.which("taskset")
table <- do.call(rbind, lapply(unique(pmin(c(1, 8), cores)), function(threads) {
  out <- tempfile(fileext = ".rds")
  command <- c("bench/rows.R", paste0("--child=", out), paste0("--threads=", threads), paste0("--reps=", reps))
  if (nzchar(taskset)) {
    pinned <- paste(core_list[seq_len(min(threads, length(core_list)))], collapse = ",")
    status <- system2(taskset, c("-c", pinned, file.path(R.home("bin"), "Rscript"), command))
  } else {
    status <- system2(file.path(R.home("bin"), "Rscript"), command)
  }
  if (status != 0) stop("the measuring process for ", threads, " threads failed")
  readRDS(out)
}))
table[c("every_s", "every_gc_s", "last_s")] <- lapply(table[c("every_s", "every_gc_s", "last_s")], round, 4)
table$ratio <- round(table$ratio, 2)
print(table, row.names = FALSE)
record_table("rows", table, bench_command("bench/rows.R"))
