# Writes src/fast_normals_table.h, the ziggurat's table of the "fast" normals
# (src/fast_normals.h), as hex-float literals: computed here once, with R's
# exp(), log() and uniroot(), and from then on constants of the source, so
# that no library's last bit reaches the normals.  Run from the package root:
#   Rscript tools/fast-normals-table.R
# Layers: 256 of equal area v under f(x) = exp(-x^2 / 2) on x >= 0, layer 0
# the base strip [0, r] x [0, f(r)] with the tail beyond r.  x[0] = v / f(r),
# x[1] = r, x[i + 1] = f^-1(f(x[i]) + v / x[i]), x[256] = 0; r is the root at
# which the top layer closes at f = 1.
f <- function(x) exp(-x^2 / 2)
finv <- function(y) sqrt(-2 * log(y))
layers <- function(r) {
  v <- r * f(r) + sqrt(2 * pi) * stats::pnorm(r, lower.tail = FALSE)
  x <- numeric(257)
  x[1] <- v / f(r)
  x[2] <- r
  for (i in 2:256) {
    y <- f(x[i]) + v / x[i]
    x[i + 1] <- if (y < 1) finv(y) else 0
  }
  list(x = x, v = v, closure = f(x[256]) + v / x[256] - 1)
}
r <- suppressWarnings(stats::uniroot(function(r) layers(r)$closure, c(3.6, 3.7), tol = 1e-15))$root
t <- layers(r)
x <- t$x
x[257] <- 0
fx <- f(x)
fx[257] <- 1
hex <- function(v) sprintf("%a", v)
rows <- function(v) paste0("    ", vapply(split(hex(v), (seq_along(v) - 1) %/% 3), paste, "", collapse = ", "),
                           collapse = ",\n")
out <- c(
  "// Written by tools/fast-normals-table.R: do not edit.  The ziggurat of the",
  "// \"fast\" normals (fast_normals.h): the layers' widths kZigX[0..256] and",
  "// exp(-x^2 / 2) at them, kZigF[0..256] (kZigF[256] = 1).",
  sprintf("// r = %.17g, v = %.17g.", r, t$v),
  "#ifndef PATHWICK_FAST_NORMALS_TABLE_H",
  "#define PATHWICK_FAST_NORMALS_TABLE_H",
  "",
  "namespace pathwick {",
  "namespace fast_table {",
  "",
  "constexpr double kZigX[257] = {",
  rows(x),
  "};",
  "",
  "constexpr double kZigF[257] = {",
  rows(fx),
  "};",
  "",
  "}  // namespace fast_table",
  "}  // namespace pathwick",
  "",
  "#endif")
writeLines(out, "src/fast_normals_table.h")
