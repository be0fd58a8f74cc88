# A progress bar for a long call in an interactive session, as a function
# that the compiled code calls with the work done so far (core_needs()
# gives a path's); NULL when not interactive or when
# options(pathwick.progress = FALSE).  cli shows the bar only once the call
# has run for a few seconds, and ends it when the frame `envir` exits.
progress_bar <- function(total, envir = parent.frame()) {
  if (!interactive() || !isTRUE(getOption("pathwick.progress", TRUE)) || !(total > 0)) return(NULL)
  id <- cli::cli_progress_bar("Simulating paths", total = total, .envir = envir)
  structure(function(done) cli::cli_progress_update(set = done, id = id, .envir = envir),
            clear = function() cli::cli_progress_done(id = id, .envir = envir, result = "clear"))
}

# The value of expr, a call that reports to `progress`; an interrupt clears
# the bar first.  It must be cleared while the interrupt is signalled: once
# R unwinds, the console takes no more output, and the bar's last line
# would stay on the screen.
clearing_progress <- function(progress, expr) {
  if (is.null(progress)) return(expr)
  withCallingHandlers(expr, interrupt = function(cnd) attr(progress, "clear")())
}
