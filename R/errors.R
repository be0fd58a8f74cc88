# The package's conditions: errors of class "pathwick_error" and warnings of
# class "pathwick_warning", each with a field `argument` that names the
# argument concerned, raised from the user's call.  The compiled code raises
# them naming the argument itself (rhost.h); R raises its own refusals with
# refuse_in_r() and relays those of the compiled code with call_core().

refuse_in_r <- function(argument, message, call) {
  stop(structure(class = c("pathwick_error", "error", "condition"),
                 list(message = message, call = call, argument = argument)))
}

# Evaluates `expr`, a .Call of the compiled code, and raises its refusals and
# warnings again from `call`: every wrapper of R/core.R relays through this,
# so that a refusal reaches the user once, from the user's call, and no
# caller catches one to raise it again.  A refusal's message gains the
# argument's name in front when it does not begin with it (the fixed texts
# "not a matrix" and "not compatible with requested type" do not).
# `restate`, a named list, words a refusal of the compiled code in the
# caller's terms: restate$C = list(argument = "B", message = ...) raises a
# refusal of its argument C as one of B.  A warning made an error by
# options(warn = 2) is a refusal too, before anything has been drawn.
call_core <- function(expr, call, restate = NULL) {
  withCallingHandlers(expr,
    pathwick_error = function(e) {
      as <- if (length(e$argument) == 1) restate[[e$argument]]
      if (!is.null(as)) refuse_in_r(as$argument, as$message, call)
      message <- conditionMessage(e)
      if (!startsWith(message, sprintf("'%s'", e$argument))) message <- sprintf("'%s': %s", e$argument, message)
      refuse_in_r(e$argument, message, call)
    },
    pathwick_warning = function(w) {
      if (getOption("warn") >= 2) refuse_in_r(w$argument, conditionMessage(w), call)
      w$call <- call
      warning(w)
      invokeRestart("muffleWarning")
    }
  )
}

# A pathwick_warning naming `argument` (one or more names), from `call`; a
# refusal instead under options(warn = 2), as the compiled code's warnings are.
warn_in_r <- function(argument, message, call) {
  if (getOption("warn") >= 2) refuse_in_r(argument, message, call)
  warning(structure(class = c("pathwick_warning", "warning", "condition"),
                    list(message = message, call = call, argument = argument)))
}

# Refuses what a method was given in `...` and has no use for.  A method
# takes its generic's `...`, but an argument that would go nowhere
# (summary(x, thread = 2), simulate(fit, x0 = 1)) is a mistake to hear of,
# not to drop.  The first such argument is named; unnamed ones are "...".
# `method` is how the message names the method ("summary() of paths"); the
# arguments it does take are read from the method itself.
refuse_unused <- function(method, call, ...) {
  count <- ...length()
  if (count == 0) return(invisible())
  given <- names(as.list(substitute(list(...)))[-1]) %||% rep("", count)
  takes <- setdiff(names(formals(sys.function(sys.parent()))), "...")
  takes <- paste0("'", takes, "'", collapse = ", ")
  named <- given[nzchar(given)]
  if (length(named))
    refuse_in_r(named[1], sprintf("'%s' is not an argument of %s, which takes %s", named[1], method, takes), call)
  refuse_in_r("...", sprintf("%s takes %s, and was given %d more unnamed argument%s", method, takes, count,
                             if (count == 1) "" else "s"), call)
}
