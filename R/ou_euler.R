ou_euler <- function(mu, A, B, x0 = mu, h, nTimes, times = NULL, noise = NULL, method = NULL, dt = NULL,
                     horizon = NULL, t0 = NULL, grid = NULL, rows = NULL, at = NULL) {
  call <- sys.call()
  list(mu, A, B, x0)  # a missing argument is reported from this call
  record <- check_model(mu, A, B, x0, if (!missing(h)) h, dt, if (!missing(nTimes)) nTimes, horizon, t0, grid,
                        rows, times, at, noise, method, call, simulator = "ou_euler")
  warn_default_noise(record, call)
  model <- engine_model(record, call)
  progress <- progress_bar(core_needs(model, call)$work)
  simulated(clearing_progress(progress, core_path(model, progress, call)), record, call)
}
