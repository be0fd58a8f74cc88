# Times the streams' normals against rnorm(): nanoseconds per normal, the
# median and quartiles of several runs of 10^7 draws each, the runs of all
# generators interleaved so that drift in machine speed touches them alike.
# The streams are reached through the tests' entry point (core_stream_normals()),
# which allocates its result as rnorm() does.  Run from the package root after installing
# pathwick:
#   Rscript bench/streams.R [draws] [runs]      (defaults 1e7 and 21)
suppressPackageStartupMessages(library(pathwick))
args <- commandArgs(trailingOnly = TRUE)
draws <- if (length(args) > 0) as.numeric(args[1]) else 1e7
runs <- if (length(args) > 1) as.integer(args[2]) else 21

stream_normals <- function(kind) function() pathwick:::core_stream_normals(1L, 1, as.integer(draws), kind)
r_normals <- function(kind, normal.kind) {
  function() {
    set.seed(1, kind = kind, normal.kind = normal.kind)
    rnorm(draws)
  }
}
jobs <- list(
  "streams, Inversion" = stream_normals("Inversion"),
  "streams, Box-Muller" = stream_normals("Box-Muller"),
  "rnorm, Mersenne-Twister/Inversion" = r_normals("Mersenne-Twister", "Inversion"),
  "rnorm, L'Ecuyer-CMRG/Inversion" = r_normals("L'Ecuyer-CMRG", "Inversion"),
  "rnorm, L'Ecuyer-CMRG/Box-Muller" = r_normals("L'Ecuyer-CMRG", "Box-Muller")
)
seconds <- matrix(NA_real_, runs, length(jobs), dimnames = list(NULL, names(jobs)))
for (r in seq_len(runs)) {
  for (j in seq_along(jobs)) {
    invisible(gc(FALSE))
    seconds[r, j] <- system.time(jobs[[j]]())[["elapsed"]]
  }
}
cat(sprintf("%s, %s, %g draws, %d runs\n", R.version.string, Sys.info()[["machine"]], draws, runs))
for (j in names(jobs)) {
  q <- 1e9 * quantile(seconds[, j], c(0.5, 0.25, 0.75)) / draws
  cat(sprintf("%-34s %5.1f ns per normal (quartiles %.1f-%.1f)\n", j, q[1], q[2], q[3]))
}
