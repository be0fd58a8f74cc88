# How many threads paths run on: `threads` if the caller gave it; otherwise
# the option pathwick.threads, never more than the cores this process may
# use; otherwise every one of them.  Either way never more than the paths,
# which the caller applies.  A bad value is refused naming the argument, or
# the option, before anything is drawn.  list(count, given): a cluster's
# workers take `count` if it was given, their own option or cores if not.
threads_wanted <- function(threads, call) {
  if (!is.null(threads)) {
    check_count(threads, "threads", call)
    return(list(count = as.integer(threads), given = TRUE))
  }
  problem <- threads_option_problem()
  if (!is.null(problem)) refuse_in_r("threads", problem, call)
  list(count = default_threads(), given = FALSE)
}

# The option pathwick.threads if set, within the cores; every core if not.
default_threads <- function() {
  cores <- available_cores()
  as.integer(min(getOption("pathwick.threads", cores), cores))
}

# What is wrong with this session's option pathwick.threads, or NULL.
threads_option_problem <- function() {
  option <- getOption("pathwick.threads")
  if (is.null(option) || whole_count(option)) return(NULL)
  sprintf("option 'pathwick.threads' (the default of 'threads') must be a whole number from 1, not %s",
          describe_value(option))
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
