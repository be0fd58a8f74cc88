# Installs the R packages pathwick needs and lacks: those DESCRIPTION names
# under Depends, Imports and LinkingTo; with --tests those under Suggests too,
# but for the vignette's builder (Config/pathwick/vignettes), which the tests
# do not use; with --vignettes that builder; and any others named
# (bench/run.sh names bench).  As root on Debian they come
# prebuilt from apt (r-cran-*); the rest come from CRAN into the library R
# installs into first.  Where that library is not writable, the personal
# library (R_LIBS_USER) is created, as install.packages() offers to, so that
# this and every later R session installs there.  Run from the package root.
args <- commandArgs(trailingOnly = TRUE)
listed <- function(fields) {
  names <- trimws(unlist(strsplit(read.dcf("DESCRIPTION", fields), ",")))
  sub("[ (].*", "", names[!is.na(names) & nzchar(names)])  # drop versions
}
vignettes <- listed("Config/pathwick/vignettes")
needed <- c(listed(c("Depends", "Imports", "LinkingTo")),
            if ("--tests" %in% args) setdiff(listed("Suggests"), vignettes),
            if ("--vignettes" %in% args) vignettes,
            grep("^--", args, value = TRUE, invert = TRUE))
needed <- setdiff(needed, "R")
absent <- function(pkgs) pkgs[!nzchar(vapply(pkgs, function(p) system.file(package = p), ""))]

lib <- .libPaths()[1]
if (file.access(lib, 2) != 0) {
  personal <- path.expand(strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1]][1])
  if (!dir.exists(personal) && !dir.create(personal, recursive = TRUE))
    stop(lib, " is not writable, and the personal library ", personal, " cannot be created", call. = FALSE)
  message("Installing into the personal library ", personal, " (", lib, " is not writable)")
  lib <- personal
  .libPaths(c(lib, .libPaths()))
}

# Runs a command with its output in a log, shown only when it fails.
succeeds <- function(cmd, ..., show = TRUE) {
  log <- tempfile()
  ok <- system2(cmd, c(...), stdout = log, stderr = log) == 0
  if (!ok && show) writeLines(readLines(log), stderr())
  ok
}

missing <- absent(needed)
if (length(missing) && system2("id", "-u", stdout = TRUE) == "0" && nzchar(Sys.which("apt-get"))) {
  debs <- paste0("r-cran-", tolower(missing))
  message("As root: apt-get install ", paste(debs, collapse = " "), ", Debian's builds of what pathwick lacks")
  Sys.setenv(DEBIAN_FRONTEND = "noninteractive")
  if (!succeeds("apt-get", "update")) stop("apt-get update failed", call. = FALSE)
  debs <- debs[vapply(debs, function(d) succeeds("apt-cache", "show", d, show = FALSE), NA)]
  if (length(debs) && !succeeds("apt-get", "install", "-y", "--no-install-recommends", debs))
    stop("apt-get install failed", call. = FALSE)
  missing <- absent(missing)
}
if (length(missing)) {
  message("Installing from CRAN, compiling: ", paste(missing, collapse = " "))
  if (isTRUE(getOption("repos")["CRAN"] == "@CRAN@")) options(repos = c(CRAN = "https://cloud.r-project.org"))
  logs <- tempfile("install-logs")
  install.packages(missing, lib = lib, quiet = TRUE, keep_outputs = logs)
  failed <- absent(missing)
  if (length(failed)) {
    for (f in list.files(logs, full.names = TRUE)) writeLines(readLines(f), stderr())
    stop("could not install ", paste(failed, collapse = " "), call. = FALSE)
  }
}
