ou_euler <- function(mu, A, B, x0 = mu, h, nTimes, times = NULL, noise = c("per-component", "shared"),
                     method = c("euler", "exact")) {
  call <- sys.call()
  list(mu, A, B, x0, h, nTimes)  # a missing argument is reported from this call
  noise <- choose_one(noise, noise_choices, "noise", call)
  method <- choose_one(method, method_choices, "method", call)
  path <- if (noise == "per-component" && method == "euler" && is.null(times)) {
    call_core(.Call(cOUEuler, mu, A, B, x0, h, nTimes), call)
  } else {
    m <- scheme_model(call_core(legacy_model(mu, A, B, x0, h, nTimes, times), call), noise, method, call)
    call_core(core_path(engine_list(m$mu, m$A, m$B, m$x0, m$h, m$nTimes, m$times, m$noise)), call)
  }
  if (!is.null(names(mu))) colnames(path) <- names(mu)
  with_time_axis(path, h, times)
}
