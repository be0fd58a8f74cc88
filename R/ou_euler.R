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
  ou_result(path, call_record(mu, A, B, x0, h, noise, method, times))
}

# The record a result keeps, from the arguments as the compiled code reads them.
call_record <- function(mu, A, B, x0, h, noise, method, rows) {
  real <- function(v) {
    if (is.complex(v)) v <- Re(v)
    storage.mode(v) <- "double"
    v
  }
  list(mu = real(mu), A = real(A), B = real(B), x0 = real(x0[seq_along(mu)]), noise = noise, method = method,
       t0 = 0, dt = real(h[[1]])^2, grid = NULL, rows = rows)
}
