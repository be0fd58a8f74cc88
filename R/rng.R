# The paths' random-number streams, derived from the caller's generator.
#
# Stream p is the state that set.seed(s) leaves under "L'Ecuyer-CMRG" with
# parallel::nextRNGStream() applied p times, where s is made from one uniform
# drawn with the caller's generator.  The compiled code computes the states
# (stream p by a jump of O(log p) steps) and, for the normal kinds
# "Inversion" and "Box-Muller", draws the normals bit for bit as R would from
# them, on any thread; for the other kinds R's own generator draws them.

# The seed s: the one draw from the caller's generator.
stream_seed <- function() as.integer(floor(stats::runif(1) * .Machine$integer.max))

# How the streams' normals are made: 0 and 1 for "Inversion" and
# "Box-Muller", made in compiled code; otherwise R's generator makes them,
# and this is the code of the streams' .Random.seed.
stream_kind <- function() switch(RNGkind()[2], "Inversion" = 0L, "Box-Muller" = 1L, stream_seed_code())

# .Random.seed[1] of an L'Ecuyer-CMRG stream with the caller's normal and
# sample kinds, R's codes for the kinds in the order R lists them.
stream_seed_code <- function() {
  kinds <- RNGkind()
  normal <- c("Buggy Kinderman-Ramage", "Ahrens-Dieter", "Box-Muller", "user-supplied", "Inversion",
              "Kinderman-Ramage")
  7L + 100L * (match(kinds[2], normal) - 1L) + 10000L * (match(kinds[3], c("Rounding", "Rejection")) - 1L)
}

ou_stream_seeds <- function(nPaths) {
  check_count(nPaths, "nPaths", sys.call())
  code <- stream_seed_code()
  states <- .Call(cOUStreamSeeds, stream_seed(), as.double(seq_len(nPaths)))
  lapply(seq_len(nPaths), function(p) c(code, states[, p]))
}

rng_state <- function() get0(".Random.seed", envir = globalenv(), inherits = FALSE)

rng_restore <- function(state) {
  if (!is.null(state)) {
    assign(".Random.seed", state, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}
