# A 2-dimensional Ornstein-Uhlenbeck process dX = A (X - mu) dt + B dW: two
# components pulled towards their levels, the first also pulled by the
# second (A[1, 2]), with correlated noise (B B^T has off-diagonal entries).
# The exact transition gives the process at times 0, 0.0025, ..., 10, with no
# discretisation error.
library(pathwick)
png_file <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(png_file)) png_file <- "path.png"

mu <- c(level = 1, trend = -1)
A <- matrix(c(-1.0, 0.5,
               0.0, -2.0), 2, byrow = TRUE)
B <- matrix(c(0.8, 0.0,
              0.3, 0.6), 2, byrow = TRUE)
set.seed(2026)
path <- ou_euler(mu, A, B, x0 = c(0, 0), dt = 0.0025, horizon = 10, method = "exact")  # shared noise, in dt

print(path)  # what it is and its first rows

png(png_file, width = 900, height = 450, res = 110)
plot(path, main = "A path of a 2-dimensional Ornstein-Uhlenbeck process")
abline(h = mu, lty = 3)
invisible(dev.off())
cat("Plot written to ", normalizePath(png_file), "\n", sep = "")
