# A progress bar for a long call in an interactive session, as a function
# that the compiled code calls with the work done (core_needs()); NULL when not
# interactive or when options(pathwick.progress = FALSE).  cli shows the bar
# only once the call has run for a few seconds, and ends it when the frame
# `envir` exits, however it exits.
progress_bar <- function(total, envir = parent.frame()) {
  if (!interactive() || !isTRUE(getOption("pathwick.progress", TRUE))) return(NULL)
  id <- cli::cli_progress_bar("Simulating paths", total = total, .envir = envir)
  function(done) cli::cli_progress_update(set = done, id = id, .envir = envir)
}
