ou_euler <- function(mu, A, B, x0 = mu, h, nTimes, times = NULL) {
  call <- sys.call()
  list(mu, A, B, x0, h, nTimes)  # a missing argument is reported from this call
  path <- call_core(
    if (is.null(times)) .Call(cOUEuler, mu, A, B, x0, h, nTimes)
    else .Call(cOUPath, mu, A, B, x0, h, nTimes, times, 0L),
    call
  )
  if (!is.null(names(mu))) colnames(path) <- names(mu)
  with_time_axis(path, h, times)
}
