# Writes src/fast_normals_table.h, the ziggurat's table of the "fast" normals
# (src/fast_normals.h), as hex-float literals: computed here once and from
# then on constants of the source, so that no library's last bit reaches the
# normals.  Run from the package root:
#   Rscript tools/fast-normals-table.R [layers]     (a power of 2, default 2048)
# Layers: L of equal area v under f(x) = exp(-x^2 / 2) on x >= 0, layer 0
# the base strip [0, r] x [0, f(r)] with the tail beyond r.  x[0] = v / f(r),
# x[1] = r, x[i + 1] = f^-1(f(x[i]) + v / x[i]), x[L] = 0; r is the root at
# which the top layer closes at f = 1, v = r f(r) + the tail's area.
#
# Computed in double-double arithmetic (a value as an unevaluated sum hi +
# lo of two doubles, some 106 bits), every operation error-free transformed
# (Knuth's two-sum, Dekker's split product; R's * does not fuse) and the
# functions of our own on it: the recursion from r amplifies the errors of
# r and of each step towards the top layer, and computed in doubles it left
# the top edges hundreds (256 layers) to thousands (1024) of units in the
# last place off.  Each x[i] is then its value rounded to the nearest
# double, and f at each double x[i] too (the corners of the wedges on the
# curve): a 200-bit computation of the same definition agrees with every
# constant.  R's exp(), log() and pnorm() only start the iterations.
args <- commandArgs(trailingOnly = TRUE)
layers <- if (length(args)) as.integer(args[1]) else 2048L
stopifnot(!is.na(layers), layers >= 128L, layers <= 4096L, bitwAnd(layers, layers - 1L) == 0L)

# Double-double: c(hi, lo) with |lo| <= ulp(hi) / 2.
two_sum <- function(a, b) {
  s <- a + b
  bb <- s - a
  c(s, (a - (s - bb)) + (b - bb))
}
dekker <- function(a) {
  t <- 134217729 * a  # 2^27 + 1
  hi <- t - (t - a)
  c(hi, a - hi)
}
two_prod <- function(a, b) {
  p <- a * b
  x <- dekker(a)
  y <- dekker(b)
  c(p, ((x[1] * y[1] - p) + x[1] * y[2] + x[2] * y[1]) + x[2] * y[2])
}
norm_dd <- function(hi, lo) two_sum(hi, lo)
dd <- function(a) c(a, 0)
add <- function(a, b) {
  s <- two_sum(a[1], b[1])
  t <- two_sum(a[2], b[2])
  s <- norm_dd(s[1], s[2] + t[1])
  norm_dd(s[1], s[2] + t[2])
}
neg <- function(a) -a
sub <- function(a, b) add(a, -b)
mul <- function(a, b) {
  p <- two_prod(a[1], b[1])
  norm_dd(p[1], p[2] + (a[1] * b[2] + a[2] * b[1]))
}
div <- function(a, b) {
  q1 <- a[1] / b[1]
  r <- sub(a, mul(dd(q1), b))
  q2 <- r[1] / b[1]
  r <- sub(r, mul(dd(q2), b))
  q3 <- r[1] / b[1]
  add(norm_dd(q1, q2), dd(q3))
}
scale2 <- function(a, k) a * 2^k  # exact
lt <- function(a, b) {
  d <- sub(a, b)
  d[1] < 0 || (d[1] == 0 && d[2] < 0)
}

ln2 <- c(0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56)
# exp(a): a = k ln 2 + t, t / 2^10 by Taylor's series, squared ten times.
exp_dd <- function(a) {
  k <- round(a[1] / ln2[1])
  t <- sub(a, mul(dd(k), ln2))
  t <- scale2(t, -10)
  term <- dd(1)
  s <- dd(1)
  for (j in 1:14) {
    term <- div(mul(term, t), dd(j))
    s <- add(s, term)
  }
  for (j in 1:10) s <- mul(s, s)
  scale2(s, k)
}
# log(a), a > 0: Newton's steps on exp from R's log().
log_dd <- function(a) {
  y <- dd(log(a[1]))
  for (j in 1:2) y <- add(y, sub(mul(a, exp_dd(neg(y))), dd(1)))
  y
}
sqrt_dd <- function(a) {
  s <- dd(sqrt(a[1]))
  for (j in 1:2) s <- add(s, div(sub(a, mul(s, s)), scale2(s, 1)))
  s
}
f_dd <- function(x) exp_dd(scale2(neg(mul(x, x)), -1))
finv_dd <- function(y) sqrt_dd(scale2(neg(log_dd(y)), 1))
# The tail's area, the integral of f beyond r: f(r) times Mills' ratio, its
# continued fraction 1 / (r + 1 / (r + 2 / (r + 3 / (r + ...)))) evaluated
# from the 4000th term (for r > 3 the terms past it change no bit).
tail_dd <- function(r) {
  t <- r
  for (k in 4000:1) t <- add(r, div(dd(k), t))
  div(f_dd(r), t)
}

# The edges from r, and how far the top layer misses f = 1 (NA where the
# layers reach f = 1 before the top).
ziggurat <- function(r) {
  v <- add(mul(r, f_dd(r)), tail_dd(r))
  x <- vector("list", layers + 1)
  x[[1]] <- div(v, f_dd(r))
  x[[2]] <- r
  for (i in 2:(layers - 1)) {
    y <- add(f_dd(x[[i]]), div(v, x[[i]]))
    if (!lt(y, dd(1))) return(list(closure = NA))
    x[[i + 1]] <- finv_dd(y)
  }
  x[[layers + 1]] <- dd(0)
  list(x = x, v = v, closure = sub(add(f_dd(x[[layers]]), div(v, x[[layers]])), dd(1)))
}

# A start in doubles (the layers closing early or late from r's side), then
# the secant's steps in double-double.
closure_double <- function(r) {
  f <- function(x) exp(-x^2 / 2)
  v <- r * f(r) + sqrt(2 * pi) * stats::pnorm(r, lower.tail = FALSE)
  x <- r
  for (i in 2:(layers - 1)) {
    y <- f(x) + v / x
    if (y >= 1) return(1)
    x <- sqrt(-2 * log(y))
  }
  f(x) + v / x - 1
}
r0 <- stats::uniroot(closure_double, c(3, 4.5), tol = 1e-15)$root
a <- dd(r0 * (1 - 1e-13))
b <- dd(r0 * (1 + 1e-13))
ca <- ziggurat(a)$closure
cb <- ziggurat(b)$closure
stopifnot(!anyNA(ca), !anyNA(cb))
for (step in 1:30) {
  slope <- div(sub(cb, ca), sub(b, a))
  next_r <- sub(b, div(cb, slope))
  a <- b
  ca <- cb
  b <- next_r
  cb <- ziggurat(b)$closure
  if (abs(sub(b, a)[1]) < 2^-100 * b[1]) break
}
stopifnot(!anyNA(cb), abs(sub(b, a)[1]) < 2^-96 * b[1])
t <- ziggurat(b)
x <- vapply(t$x, function(e) e[1] + e[2], 0)  # the nearest double
fx <- vapply(x, function(e) {
  y <- f_dd(dd(e))
  y[1] + y[2]
}, 0)
fx[layers + 1] <- 1
# The share of first outputs that their layer does not settle: a wedge or
# the tail, where U x[i] >= x[i + 1].
slow <- mean(1 - x[-1] / x[-(layers + 1)])

hex <- function(v) sprintf("%a", v)
rows <- function(v) paste0("    ", vapply(split(hex(v), (seq_along(v) - 1) %/% 3), paste, "", collapse = ", "),
                           collapse = ",\n")
r <- t$x[[2]][1] + t$x[[2]][2]
v <- t$v[1] + t$v[2]
out <- c(
  "// Written by tools/fast-normals-table.R: do not edit.  The ziggurat of the",
  sprintf("// \"fast\" normals (fast_normals.h), %d layers: their widths", layers),
  sprintf("// kZigX[0..%d] and exp(-x^2 / 2) at them, kZigF[0..%d] (kZigF[%d] = 1).", layers, layers, layers),
  sprintf("// r = %.17g, v = %.17g; a first output's layer leaves", r, v),
  sprintf("// its draw to a wedge or the tail with chance %.6g (1 in %.1f).", slow, 1 / slow),
  "#ifndef PATHWICK_FAST_NORMALS_TABLE_H",
  "#define PATHWICK_FAST_NORMALS_TABLE_H",
  "",
  "namespace pathwick {",
  "namespace fast_table {",
  "",
  sprintf("constexpr int kLayers = %d;", layers),
  "",
  sprintf("constexpr double kZigX[%d] = {", layers + 1),
  rows(x),
  "};",
  "",
  sprintf("constexpr double kZigF[%d] = {", layers + 1),
  rows(fx),
  "};",
  "",
  "}  // namespace fast_table",
  "}  // namespace pathwick",
  "",
  "#endif")
writeLines(out, "src/fast_normals_table.h")
