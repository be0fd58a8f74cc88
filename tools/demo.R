# A 2-dimensional path: two components pulled towards their levels, the first
# also pulled by the second (A[1, 2]).  B sets how much noise each component
# gets (h^2 * rowSums(B^2)); each component draws its own normals, so their
# noise is uncorrelated whatever B is.
library(pathwick)
png_file <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(png_file)) png_file <- "path.png"

mu <- c(level = 1, trend = -1)
A <- matrix(c(-1.0, 0.5,
               0.0, -2.0), 2, byrow = TRUE)
B <- matrix(c(0.8, 0.0,
              0.3, 0.6), 2, byrow = TRUE)
h <- 0.05          # sqrt of the time step: the step is h^2 = 0.0025
set.seed(2026)
path <- ou_euler(mu, A, B, x0 = c(0, 0), h = h, nTimes = 4001)

print(path)  # what it is and its first rows

png(png_file, width = 900, height = 450, res = 110)
matplot(time(path), path, type = "l", lty = 1, col = c("steelblue", "firebrick"),
        xlab = "time (nTimes - 1 steps of h^2)", ylab = "state",
        main = "An Euler path of a 2-dimensional Ornstein-Uhlenbeck process")
abline(h = mu, lty = 3, col = c("steelblue", "firebrick"))
legend("topright", legend = c("component 1 (level 1)", "component 2 (level -1)"),
       col = c("steelblue", "firebrick"), lty = 1, bty = "n")
invisible(dev.off())
cat("Plot written to ", normalizePath(png_file), "\n", sep = "")
