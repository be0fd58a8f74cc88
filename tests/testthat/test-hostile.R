# Input that once crashed the process or exhausted its memory, each case run
# in a child process of its own, where a crash shows as the child's death and
# memory is capped at 1 GB.  Each ends in a value or in a refusal naming the
# argument.
hostile <- function(code) {
  tryCatch(callr::r(function(code) {
    library(pathwick)
    mem.maxVSize(1024)
    tryCatch(list(value = eval(parse(text = code), globalenv())),
             pathwick_error = function(e) list(refused = e$argument, message = conditionMessage(e)))
  }, args = list(code)), error = function(e) list(failed = conditionMessage(e)))
}

test_that("hostile input ends in a value or a refusal, never in a crash", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # A matrix whose dim claims more elements than it holds, as unserialize() can make.
  lying <- 'unserialize(charToRaw(sub("13\\n2\\n1\\n1\\n", "13\\n2\\n3000\\n3000\\n",
              rawToChar(serialize(matrix(1), NULL, ascii = TRUE)), fixed = TRUE)))'
  # A refusal raised close to the C stack limit: at every depth near the
  # deepest R allows and with a range of extra frames, one call or another
  # runs out of stack while the refusal is being raised.
  near_stack_limit <- '{
    options(expressions = 5e5)
    refusal <- function() try(ou_euler(c(0, 1), -diag(2), "x", h = 0.1, nTimes = 3), silent = TRUE)
    pad <- function(k) if (k == 0) refusal() else pad(k - 1)
    deepest <- 0
    probe <- function(d) { deepest <<- d; probe(d + 1) }
    try(probe(0), silent = TRUE)
    at_depth <- function(d) if (d > 0) at_depth(d - 1) else for (k in 0:40) try(pad(k), silent = TRUE)
    for (d in seq(max(0, deepest - 60), deepest)) try(at_depth(d), silent = TRUE)
    "survived"
  }'
  cases <- list(
    list(sprintf("ou_euler(c(0, 1), %s, diag(2), h = 1, nTimes = 3)", lying), refused = "A"),
    list(sprintf("ou_euler(0, diag(1), %s, h = 1, nTimes = 3)", lying), refused = "B"),
    # Only the first element of h and nTimes, and the first n of x0, are read:
    # converting the whole of these would take 15 GB.
    list("dim(ou_euler(c(0, 1), -diag(2), diag(2), x0 = seq_len(2e9), h = seq_len(2e9), nTimes = 3:2e9))",
         value = c(3L, 2L)),
    list("{options(warn = 2); ou_euler(1i, diag(1), diag(1), h = 1, nTimes = 2)}", refused = c("mu", "x0")),
    list(near_stack_limit, value = "survived")
  )
  for (case in cases) {
    out <- hostile(case[[1]])
    expect_identical(out[names(case)[-1]], case[-1], label = case[[1]])
  }
})
