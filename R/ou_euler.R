ou_euler <- function(mu, A, B, x0 = mu, h, nTimes) {
  .Call(cOUEuler, mu, A, B, x0, h, nTimes)
}
