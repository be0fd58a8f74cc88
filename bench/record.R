# Writes a benchmark's tables where the performance vignette reads them:
# inst/bench/<name>.csv, one file a table, and a row for each in
# inst/bench/runs.csv saying when, on what machine and by what command it was
# measured.  A script that measures only some tables rewrites only theirs, and
# the rows of the others stay as they were.  Sourced by bench/bench.R and
# bench/lanes.R, which run from the package root; --record=FALSE leaves the
# files alone (a trial run with few repetitions, say).

record_dir <- file.path("inst", "bench")

record_wanted <- function() {
  hit <- grep("^--record=", commandArgs(trailingOnly = TRUE), value = TRUE)
  !length(hit) || as.logical(sub("^--[^=]*=", "", hit[1]))
}

# The machine as the tables' notes name it: the CPU, its cores, the system.
machine_description <- function() {
  info <- Sys.info()
  cpu <- if (file.exists("/proc/cpuinfo")) {
    model <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
    if (length(model)) sub("^model name\\s*:\\s*", "", model[1])
  }
  paste0(info[["machine"]], if (!is.null(cpu)) paste0(", ", cpu), ", ", parallel::detectCores(), " cores, ",
         info[["sysname"]], " ", info[["release"]])
}

compiler_description <- function() {
  config <- function(what) {
    out <- suppressWarnings(system2(file.path(R.home("bin"), "R"), c("CMD", "config", what), stdout = TRUE,
                                    stderr = FALSE))
    paste(out, collapse = " ")
  }
  cxx <- strsplit(config("CXX"), " ")[[1]][1]
  version <- suppressWarnings(tryCatch(system2(cxx, "--version", stdout = TRUE, stderr = FALSE)[1],
                                       error = function(e) cxx))
  optimisation <- regmatches(config("CXXFLAGS"), regexpr("-O[0-9sg]", config("CXXFLAGS")))
  paste(c(version, optimisation), collapse = " at ")
}

# Records `table` (a data frame) as table `name`, measured by `command`.
record_table <- function(name, table, command) {
  if (!record_wanted()) return(invisible())
  dir.create(record_dir, recursive = TRUE, showWarnings = FALSE)
  utils::write.csv(table, file.path(record_dir, paste0(name, ".csv")), row.names = FALSE)
  runs_file <- file.path(record_dir, "runs.csv")
  row <- data.frame(table = name, date = format(Sys.Date()), machine = machine_description(),
                    r = R.version.string, blas = basename(utils::sessionInfo()$BLAS),
                    compiler = compiler_description(), pathwick = as.character(utils::packageVersion("pathwick")),
                    command = command, stringsAsFactors = FALSE)
  runs <- if (file.exists(runs_file)) utils::read.csv(runs_file, stringsAsFactors = FALSE) else row[0, ]
  runs <- rbind(runs[runs$table != name, names(row), drop = FALSE], row)
  utils::write.csv(runs[order(runs$table), ], runs_file, row.names = FALSE)
}

# The command that ran this script, as the runs' rows record it.
bench_command <- function(script) {
  paste(c("Rscript", script, commandArgs(trailingOnly = TRUE)), collapse = " ")
}
