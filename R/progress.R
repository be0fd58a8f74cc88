# A progress bar for a long call in an interactive session, as a function
# that the compiled code calls with the work done so far (core_needs()
# gives a path's); NULL when not
# interactive or when options(pathwick.progress = FALSE).  cli shows the bar
# only once the call has run for a few seconds.  The bar is ended and
# cleared when the frame `envir` exits, however it exits: an interrupted
# call would otherwise leave its last line on the screen.
progress_bar <- function(total, envir = parent.frame()) {
  if (!interactive() || !isTRUE(getOption("pathwick.progress", TRUE)) || !(total > 0)) return(NULL)
  id <- cli::cli_progress_bar("Simulating paths", total = total, .envir = envir)
  done <- bquote(cli::cli_progress_done(id = .(id), .envir = .(envir), result = "clear"))
  do.call(on.exit, list(done, TRUE, FALSE), envir = envir)
  function(done) cli::cli_progress_update(set = done, id = id, .envir = envir)
}
