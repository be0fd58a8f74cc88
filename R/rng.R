# The paths' random-number streams, derived from the caller's generator.
#
# Stream p is the state that set.seed(s) leaves under "L'Ecuyer-CMRG" with
# parallel::nextRNGStream() applied p times, where s is made from one uniform
# drawn with the caller's generator.  The compiled code computes the states
# (stream p by a jump of O(log p) steps) and decides, from the names of the
# caller's normal and sample kinds, how the normals are made: for
# "Inversion" and "Box-Muller" bit for bit as R would make them, on any
# thread; for the other kinds by R's own generator (R/core.R).  With
# `normals = "fast"` the paths' normals are the package's own instead
# (src/fast_normals.h): each path's xoshiro256++ stream from s and the path's
# number, on any thread.

# The seed s: the one draw from the caller's generator.
stream_seed <- function() as.integer(floor(stats::runif(1) * .Machine$integer.max))

# The kinds handed to the compiled code, which alone knows what each name
# means: the caller's own (NULL), or the package's "fast" normals.
normals_wanted <- function(normals, call) {
  if (is.null(normals)) return(RNGkind()[2:3])
  if (!identical(normals, "fast"))
    refuse_in_r("normals", "'normals' must be NULL (the normal kind of RNGkind()) or \"fast\"", call)
  c(normals, RNGkind()[3])
}

ou_stream_seeds <- function(nPaths) {
  call <- sys.call()
  check_count(nPaths, "nPaths", call)
  states <- core_stream_seeds(stream_seed(), seq_len(nPaths), call)
  lapply(seq_len(nPaths), function(p) states[, p])
}

rng_state <- function() get0(".Random.seed", envir = globalenv(), inherits = FALSE)

rng_restore <- function(state) {
  if (!is.null(state)) {
    assign(".Random.seed", state, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}
