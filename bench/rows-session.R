# What keeping every row costs beyond keeping the last in a session that has
# worked a while: 32 paths of 10^6 steps at n = 1 on 8 threads (fewer if the
# machine has fewer), in a process pinned to that many cores by taskset
# where there is one, after results of other sizes have come and gone, and
# with a pause before each pair, the last pair's results freed (--pause seconds, 2.5 by default: a user
# looking at a result; Linux in a virtual machine may hand memory free that
# long back to the host).  The two calls of a pair in an order drawn afresh
# each time; per call its time, its garbage collection (gc.time()), the
# process's system time (/proc/self/stat) and its minor faults.  With
# --before=LIBRARY, a library holding another build of pathwick, the two
# builds run in turn, one process each, `rounds` times, and the table has a
# row for each.  Writes inst/bench/rows-session.csv through bench/record.R.
# Run from the package root after installing pathwick (Linux):
#   Rscript bench/rows-session.R [--reps=9] [--rounds=2] [--pause=2.5] [--before=LIBRARY] [--record=FALSE]
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub("^--[^=]*=", "", hit[1]) else default
}
reps <- as.integer(option("reps", "9"))
rounds <- as.integer(option("rounds", "2"))
pause <- as.numeric(option("pause", "2.5"))

# One process: a working session, then reps pairs on `threads` threads.
measure <- function(threads, reps, pause) {
  suppressPackageStartupMessages(library(pathwick))
  own <- function() {
    fields <- strsplit(readLines("/proc/self/stat"), " ")[[1]]
    c(sys = as.numeric(fields[15]) / 100, faults = as.numeric(fields[10]))
  }
  timed <- function(f) {
    gc(FALSE)
    g0 <- gc.time()[3]
    p0 <- own()
    t0 <- proc.time()[[3]]
    f()
    c(s = proc.time()[[3]] - t0, gc = gc.time()[[3]] - g0, own() - p0)
  }
  # Results of other sizes made, summarised and dropped, as a session goes.
  for (i in 1:2) {
    x <- ou_paths(c(a = 1, b = -1), -diag(2), diag(2), h = 0.05, nTimes = 2001, nPaths = 1e4, threads = threads)
    invisible(summary(x))
    y <- ou_paths(0, matrix(-1), matrix(1), h = 0.05, nTimes = 1e6 + 1, nPaths = 16, threads = threads)
    rm(x, y)
  }
  m <- list(mu = 0.5, A = matrix(-1.05), B = matrix(0.95), x0 = 0.2, h = 0.05, nTimes = 1e6 + 1,
            noise = "per-component", nPaths = 32, threads = threads)
  fs <- list(every = function() do.call(ou_paths, m),
             last = function() do.call(ou_paths, c(m, list(rows = m$nTimes))))
  for (f in fs) f()
  runs <- replicate(reps, {
    gc(FALSE)  # the last pair's results freed before the pause
    Sys.sleep(pause)
    order <- sample(names(fs))
    unlist(lapply(fs[order], timed))[c("every.s", "every.gc", "every.sys", "every.faults", "last.s")]
  })
  data.frame(threads = threads, paths = 32, steps = 1e6, pause_s = pause,
             every_s = median(runs["every.s", ]), every_gc_s = median(runs["every.gc", ]),
             every_sys_s = median(runs["every.sys", ]), every_faults = median(runs["every.faults", ]),
             last_s = median(runs["last.s", ]), ratio = median(runs["every.s", ] / runs["last.s", ]))
}

child <- option("child", "")
if (nzchar(child)) {
  saveRDS(measure(as.integer(option("threads", "8")), reps, pause), child)
  quit(save = "no")
}

source(file.path("bench", "record.R"))
threads <- min(8, parallel::detectCores())
taskset <- Sys.which("taskset")
before <- option("before", "")
sides <- c(after = "", if (nzchar(before)) c(before = before))
run_side <- function(side) {
  out <- tempfile(fileext = ".rds")
  command <- c("bench/rows-session.R", paste0("--child=", out), paste0("--threads=", threads),
               paste0("--reps=", reps), paste0("--pause=", pause))
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(c(if (nzchar(sides[[side]])) sides[[side]], .libPaths()), collapse = ":")
  env <- paste0("R_LIBS=", libs)
  status <- if (nzchar(taskset)) {
    system2(taskset, c("-c", sprintf("0-%d", threads - 1), rscript, command), env = env)
  } else {
    system2(rscript, command, env = env)
  }
  if (status != 0) stop("the measuring process for ", side, " failed")
  cbind(build = side, round = NA, readRDS(out))
}
table <- do.call(rbind, lapply(seq_len(rounds), function(r) {
  rows <- do.call(rbind, lapply(names(sides), run_side))
  rows$round <- r
  rows
}))
table[c("every_s", "every_gc_s", "every_sys_s", "last_s")] <-
  lapply(table[c("every_s", "every_gc_s", "every_sys_s", "last_s")], round, 4)
table$ratio <- round(table$ratio, 2)
options(width = 200)
print(table, row.names = FALSE)
record_table("rows-session", table, bench_command("bench/rows-session.R"))
