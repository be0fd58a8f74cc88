\name{ou_paths}
\alias{ou_paths}
\alias{ou_stream_seeds}
\title{Many Paths, Reproducibly, on Threads or on a Cluster}
\description{
  Simulates \code{nPaths} paths of the same process, each on a
  random-number stream of its own, on several threads of this R process or
  on a cluster. The result depends only on the caller's generator state and
  the arguments, never on the number of threads or workers.
}
\usage{
ou_paths(mu, A, B, x0 = mu, h, nTimes, nPaths, cl = NULL,
         which = seq_len(nPaths), times = NULL, threads = NULL,
         noise = NULL, method = NULL, dt = NULL, horizon = NULL, t0 = NULL,
         grid = NULL, rows = NULL, at = NULL, normals = NULL)
ou_stream_seeds(nPaths)
}
\arguments{
  \item{mu, A, B}{the process, as for \code{\link{ou_euler}}: \code{B}
    may be \eqn{n \times m}{n x m} (\eqn{m} driving noises) for
    \code{noise = "shared"}.}
  \item{x0}{where the paths start: one state of length \eqn{n} for all
    (by default \code{mu}); an \eqn{n \times}{n x} \code{nPaths} matrix,
    path \eqn{p} starting at \code{x0[, p]} (with \code{which}, path
    \eqn{p} still takes column \eqn{p}; another shape is refused, naming
    \code{x0}); or \code{"stationary"}, each path from a draw of the
    stationary law, as for \code{\link{ou_euler}}: its \eqn{n} normals
    come from the path's own stream before its steps, so that the path is
    the same on any number of threads, lanes, workers or futures.}
  \item{dt, horizon, nTimes, h, t0, grid}{the time axis, as for
    \code{\link{ou_euler}}: a step \code{dt} (or \code{h}) with a
    \code{horizon} or \code{nTimes}, or a \code{grid} of times.}
  \item{nPaths}{the number of paths, a whole number from 1 to
    \eqn{2^{31} - 1}.}
  \item{cl}{\code{NULL} to make the paths in this R process; a cluster
    made by the \pkg{parallel} package (\code{\link[parallel]{makePSOCKcluster}},
    with host names for several machines,
    \code{\link[parallel]{makeForkCluster}}, or one made by
    \code{mirai::make_cluster()}), whose workers have the same version of
    \pkg{pathwick} installed; or \code{"future"}, to run on the plan set by
    \code{future::plan()} (see Futures).}
  \item{which}{the paths to make, numbers from 1 to \code{nPaths}: by
    default all. \code{which = p} makes path \code{p} alone, the same path
    as in the whole set, at once whatever \code{nPaths}.}
  \item{rows, at, times}{the rows of each path to keep, as for
    \code{\link{ou_euler}}: by row number (\code{rows}, or its old name
    \code{times}, which warns once a session that it means \code{rows}) or
    by time (\code{at}), by default all. \code{rows =
    nTimes} keeps the terminal values only. Memory then holds the result
    and a few rows per thread.}
  \item{threads}{the number of threads to compute on, here or on each
    worker, a whole number from 1; see Threads.}
  \item{noise, method}{the scheme, as for \code{\link{ou_euler}}.
    \code{NULL}, the default, chooses by the units of the call: in the
    model's units (\code{dt}, \code{horizon}, \code{grid}) the SDE as
    written, \code{noise = "shared"} (correlated noise \eqn{B B^T}{B B^T},
    \eqn{m} draws a step for \eqn{B} \eqn{n \times m}{n x m} with Euler) and \code{method = "exact"} (the exact Gaussian
    transition, computed once for all the paths); in \code{h} the core's
    scheme, per-component Euler, as in earlier releases. A part given is as
    given; \code{noise = "per-component", method = "euler"} gives what
    calls in \code{dt} gave before 0.4.0.}
  \item{normals}{how the normals are made: \code{NULL}, the default, R's
    own, of the caller's \code{normal.kind} (see Streams); or \code{"fast"},
    the package's own generator, several times quicker, the same numbers on
    any machine, but not R's (see Fast normals).}
}
\section{Streams}{
  One uniform number is drawn with the caller's generator; it makes the
  seed \code{s = floor(u * .Machine$integer.max)}. Stream \eqn{p} is the
  state that \code{set.seed(s)} leaves under \code{RNGkind("L'Ecuyer-CMRG")}
  with \code{\link[parallel]{nextRNGStream}} applied \eqn{p} times, and path
  \eqn{p} is \code{\link{ou_euler}}, with the same scheme, drawing from
  \code{.Random.seed} set to stream \eqn{p}, with the caller's
  \code{normal.kind} (under
  \code{"Box-Muller"} with no half of a pair pending). The states are
  computed, not drawn: stream \eqn{p} costs \eqn{O(\log p)}{O(log p)}, so
  \code{which = p} is immediate for any \code{nPaths}. \code{\link{ou_path}()}
  is path 1 of these streams, one path from the same one uniform.

  For the normal kinds \code{"Inversion"} (R's default) and
  \code{"Box-Muller"}, the uniforms and normals of every stream are made in
  compiled code, bit for bit as R makes them, on any number of threads. For
  the other normal kinds (\code{"Kinderman-Ramage"}, \code{"Ahrens-Dieter"},
  \code{"Buggy Kinderman-Ramage"}, \code{"user-supplied"}), R's own
  generator draws them, one path at a time on the main thread, whatever
  \code{threads} says; the result is the same array, made more slowly.

  Under \code{"Inversion"}, each thread steps its paths eight at a time on
  CPUs with AVX-512, four with AVX2 and two on others (chosen when the
  package runs, not when it is built), each path's stream and arithmetic in one lane of a vector
  register, at about a third of the cost a draw of one path under R's
  default generator. Every lane computes as R does, so the numbers are the
  same bit for bit. On first use the package checks its vector normal
  quantile against R's \code{qnorm} on a few thousand probabilities, and
  should they differ in any bit (a build of R whose compiler fused its
  arithmetic), it calls R's own quantile for every lane instead.

  Afterwards the caller's generator stands where that one uniform draw
  left it, with the same kinds and, under \code{"Box-Muller"}, the same half
  of a pair pending; an interrupted call leaves it so too. A refused call
  leaves it untouched, \code{.Random.seed} or its absence included: every
  argument is checked before the uniform is drawn.
}
\section{Fast normals}{
  With \code{normals = "fast"}, the one uniform drawn with the caller's
  generator makes the seed \code{s} as above, and path \eqn{p}'s stream is
  an xoshiro256++ generator (Blackman and Vigna) whose state is four
  outputs of SplitMix64 started from a mix of \code{s} and \eqn{p}; its
  normals come from a ziggurat (Marsaglia and Tsang, 2000) of 2048 layers,
  the tail beyond 4.216 by Marsaglia's method, with an exponential and a
  logarithm of the package's own. Only correctly rounded arithmetic is
  used, with no fused multiply-adds and no mathematical library, so a path
  is the same bits on any x86-64 or arm64 machine, compiler, number of
  threads or workers, and whatever the caller's \code{normal.kind}; the
  caller's generator moves by the same one uniform. These are not R's
  normals: the paths differ from those of \code{normals = NULL}, and no
  \code{set.seed()} followed by \code{rnorm()} reproduces them. The
  algorithm is described in full in the package's source
  (\file{src/fast_normals.h}). Each thread steps such paths in vector lanes
  as it does under \code{"Inversion"}.
}
\section{Threads}{
  Paths are computed on \code{threads} threads, each path written straight
  into the result, and never on more threads than there are paths. By
  default \code{threads} is the option \code{pathwick.threads} if set,
  otherwise the number of cores this process may use, and never more than
  that: those its CPU affinity allows, within its cgroup's CPU quota and
  what a batch scheduler (Slurm, Grid Engine, PBS) or \command{R CMD check}
  allots it. An option that is not a whole number from 1 is refused,
  naming it, before anything is drawn. Should the system refuse to start
  as many threads as asked (a limit on processes or on memory), the paths
  run on those it started, with the same result. On a cluster, each worker
  computes its blocks on \code{threads} threads if given, otherwise on its
  own default, its option \code{pathwick.threads} (checked before anything
  is drawn) or its cores.

  A long call can be interrupted (Ctrl-C, or Esc in the GUIs): the threads
  stop within a fraction of a second and are joined, and nothing is held.
  In an interactive session, a call that runs for more than a few seconds
  shows a progress bar (\pkg{cli}); \code{options(pathwick.progress = FALSE)}
  turns it off.

  When R frees a result of 2^17 values or more made on threads, its memory
  stays with the package for the next result that fits (at most four
  blocks, 2 GB in all), marked free for the system, which takes it back
  whenever it runs short: the process may show that memory as its own
  until then.
}
\section{Clusters}{
  The paths are cut into contiguous blocks, up to four for each worker,
  each of at least about \eqn{2 \times 10^7}{2e7} units of work (a draw
  or a multiply-add pair; some tenths of a second) and of at most about
  16 MB of result; each round gives every worker a block, and the progress
  bar moves with the rounds. Before anything is drawn, every worker is asked
  for its version of \pkg{pathwick} and, unless \code{threads} is given,
  whether its option \code{pathwick.threads} is sound: a worker without
  \pkg{pathwick}, with another version or with a bad option is refused by
  name, as is a cluster without workers. When a call on a cluster is
  interrupted in a GUI, which interrupts the master but not its workers,
  the workers still send the results of the blocks they were computing; the
  next call on that cluster then refuses it, asking for a new cluster,
  rather than taking those results for its own.
}
\section{Futures}{
  With \code{cl = "future"} the blocks above run as futures on the plan the
  user has set with \code{future::plan()}, as many at once as the plan has
  workers, and are collected into their place as they finish; the progress
  bar moves as they do. The array is the serial one, whatever the plan
  (\pkg{future} is only suggested, and needed only for this). A worker that
  lacks \pkg{pathwick}, has another version or a bad option
  \code{pathwick.threads} stops the call with an error naming \code{cl}.
  Each future costs a round trip, some tens of milliseconds for a
  multisession plan, which the blocks' size keeps small beside the work.

  On a Slurm cluster through \pkg{future.batchtools}, each block a job:
  \preformatted{future::plan(future.batchtools::batchtools_slurm,
             resources = list(ncpus = 8, walltime = 3600))
paths <- ou_paths(mu, A, B, dt = 0.01, horizon = 10, nPaths = 1e5,
                  cl = "future", threads = 8)}
  Or \pkg{mirai} daemons launched through Slurm, as a cluster of the
  \pkg{parallel} package:
  \preformatted{cl <- mirai::make_cluster(16, url = mirai::host_url(),
  remote = mirai::cluster_config(command = "sbatch",
                                 options = "#SBATCH --cpus-per-task=8"))
paths <- ou_paths(mu, A, B, dt = 0.01, horizon = 10, nPaths = 1e5,
                  cl = cl, threads = 8)
mirai::stop_cluster(cl)}
  (with \pkg{future.mirai}, the same daemons serve as a plan,
  \code{future::plan(future.mirai::mirai_cluster)}). Give \code{threads} to
  use the cores of each worker; otherwise each uses its own option
  \code{pathwick.threads} or its cores.
}
\value{
  \code{ou_paths}: a double array of \code{nTimes} (or as many as the rows
  kept) x \eqn{n} x \code{length(which)}: slice \code{[, , p]} is path
  \code{which[p]}, with columns named after \code{mu} if it has names.
  The array has class \code{c("ou_paths", "array")} and knows the time of
  each row: \code{plot()} draws the paths as a fan against time
  (\code{\link{plot.ou_paths}}), \code{summary()} gives their mean and
  quantiles at each time (\code{\link{summary.ou_paths}}), and it is an
  array for everything else (see \link{ou_path-class}).

  \code{ou_stream_seeds}: a list of \code{nPaths} \code{.Random.seed}
  vectors, the streams \code{ou_paths()} would use after the same
  generator state; it advances the caller's generator as \code{ou_paths()}
  does.
}
\seealso{
  \code{\link{ou_path}}, \code{\link{ou_euler}}, \code{\link[parallel]{nextRNGStream}},
  \code{\link{plot.ou_paths}}, \code{\link{summary.ou_paths}}
}
\examples{
mu <- c(0, 1); A <- -diag(2); B <- 0.5 * diag(2)
# In h, the core's unit: the core's per-component Euler scheme.
set.seed(1)
paths <- ou_paths(mu, A, B, h = 0.1, nTimes = 200, nPaths = 8, threads = 2)
dim(paths)
apply(paths[200, , ], 1, mean)   # across paths, at the last time point
summary(paths)[c(200, 400), ]    # the same means, with quantiles
plot(paths)

# The same array on one thread, and path 5 alone.
set.seed(1)
identical(ou_paths(mu, A, B, h = 0.1, nTimes = 200, nPaths = 8, threads = 1), paths)
set.seed(1)
p5 <- ou_paths(mu, A, B, h = 0.1, nTimes = 200, nPaths = 8, which = 5, threads = 1)
identical(p5[, , 1], paths[, , 5])

# Terminal values only.
set.seed(1)
ends <- ou_paths(mu, A, B, h = 0.1, nTimes = 200, nPaths = 1000, rows = 200, threads = 2)
dim(ends)

# In the model's units the SDE as written, exactly: samples at time 4
# from x0 = (3, 3), one exact step of dt = 4.
set.seed(1)
at4 <- ou_paths(mu, A, B, x0 = c(3, 3), dt = 4, nTimes = 2, nPaths = 1000, rows = 2,
                threads = 2)
at4                    # "exact transition, shared noise"
rowMeans(at4[1, , ])   # near mu + exp(-4) * (c(3, 3) - mu)

# The same array on a cluster of two workers, and on a future plan.
\donttest{
cl <- parallel::makePSOCKcluster(2)
set.seed(1)
on_cluster <- ou_paths(mu, A, B, h = 0.1, nTimes = 200, nPaths = 8, cl = cl, threads = 1)
parallel::stopCluster(cl)
identical(on_cluster, paths)
if (requireNamespace("future", quietly = TRUE)) {
  old <- future::plan(future::multisession, workers = 2)
  set.seed(1)
  on_future <- ou_paths(mu, A, B, h = 0.1, nTimes = 200, nPaths = 8, cl = "future", threads = 1)
  future::plan(old)
  identical(on_future, paths)
}
}
}
