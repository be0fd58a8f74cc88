ou_euler <- function(mu, A, B, x0 = mu, h, nTimes) {
  call <- sys.call()
  list(mu, A, B, x0, h, nTimes)  # a missing argument is reported from this call
  path <- call_core(.Call(cOUEuler, mu, A, B, x0, h, nTimes), call)
  if (!is.null(names(mu))) colnames(path) <- names(mu)
  path
}
