# How many threads the paths run on by default: the option pathwick.threads
# if set, otherwise every core this process may use, and never more.
default_threads <- function() {
  cores <- available_cores()
  wanted <- getOption("pathwick.threads", cores)
  if (!is.numeric(wanted) || length(wanted) != 1 || is.na(wanted) || wanted < 1)
    stop("option 'pathwick.threads' must be a whole number from 1", call. = FALSE)
  as.integer(min(wanted, cores))
}

# The cores this process may use: those its CPU affinity allows (Linux),
# within a CPU quota of its cgroup, and within what a batch scheduler
# (Slurm, Grid Engine, PBS) or R CMD check allots it.
available_cores <- function() {
  cores <- length(parallel::mcaffinity())
  if (cores == 0) cores <- parallel::detectCores()
  env <- suppressWarnings(as.numeric(Sys.getenv(c("SLURM_CPUS_PER_TASK", "NSLOTS", "PBS_NUM_PPN"))))
  if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_")) && Sys.getenv("_R_CHECK_LIMIT_CORES_") != "false")
    env <- c(env, 2)
  max(1L, as.integer(min(cores, cgroup_cpus(), env, na.rm = TRUE)))
}

# The CPU quota of this process's cgroup (v2, or v1's cpu controller), in
# cores: NA if there is none.
cgroup_cpus <- function() {
  first <- function(file) suppressWarnings(tryCatch(readLines(file, n = 1), error = function(e) ""))[1]
  groups <- suppressWarnings(tryCatch(readLines("/proc/self/cgroup"), error = function(e) character()))
  path <- function(pattern) sub(pattern, "", grep(pattern, groups, value = TRUE)[1])
  v2 <- strsplit(first(file.path("/sys/fs/cgroup", path("^0::"), "cpu.max")), " ")[[1]]  # "quota period"
  v1 <- file.path("/sys/fs/cgroup/cpu", path("^[0-9]+:([^:]*,)?cpu(,[^:]*)?:"))
  quota <- suppressWarnings(c(
    as.numeric(v2[1]) / as.numeric(v2[2]),
    as.numeric(first(file.path(v1, "cpu.cfs_quota_us"))) / as.numeric(first(file.path(v1, "cpu.cfs_period_us")))
  ))
  quota <- quota[is.finite(quota) & quota > 0]
  if (length(quota)) ceiling(min(quota)) else NA_real_
}
