# Data that carry their times, and times given as dates.  A time series (ts,
# or mts, one column a component) carries t0 and dt: its start and 1 /
# frequency.  A zoo series carries its index, and a data frame may carry one
# column of dates (Date or POSIXct), its other columns the components.
# Dates, wherever they come (the data's, grid =, t0 =, predict()'s times),
# are read as numbers in one unit of time, `time_unit` (days by default): a
# Date as days since 1970-01-01, a POSIXct as its seconds since 1970-01-01
# UTC in that unit.  A and Q are then per that unit, and the fit says so;
# times given as plain numbers are in a unit of their own.

# Each unit's length in seconds; a year is the Julian year of 365.25 days.
time_units <- c(seconds = 1, minutes = 60, hours = 3600, days = 86400, weeks = 7 * 86400, years = 365.25 * 86400)

is_dated <- function(x) inherits(x, c("Date", "POSIXt"))

time_unit_name <- function(time_unit, call) choose_one(time_unit %||% "days", names(time_units), "time_unit", call)

# Dates as numbers in `unit` (a name of time_units), with one rounding at
# most: a day is a whole number of seconds, minutes and hours, and a week and
# a year are whole or half numbers of days, so that Dates in days are their
# own numbers.
as_time_numbers <- function(x, unit) {
  seconds <- time_units[[unit]]
  if (inherits(x, "Date")) {
    days <- as.double(unclass(x))
    return(if (seconds <= 86400) days * (86400 / seconds) else days / (seconds / 86400))
  }
  as.double(unclass(as.POSIXct(x))) / seconds
}

# "days", or "day" for one of them.
unit_words <- function(unit, one = FALSE) if (one) sub("s$", "", unit) else unit

# "per day", or "per unit time" for times given as plain numbers.
per_unit <- function(unit) if (is.null(unit)) "per unit time" else paste("per", unit_words(unit, one = TRUE))

# A time as a refusal shows it: "18662", or "18662 days since 1970-01-01"
# for a time read from dates.
time_text <- function(time, unit) {
  if (is.null(unit)) format(time) else sprintf("%s %s since 1970-01-01", format(time, digits = 15), unit)
}

# The time arguments given, as the refusals name them (time_unit is not a
# time but how dates are read).
given_times <- function(times) setdiff(names(Filter(Negate(is.null), times)), "time_unit")

refuse_given_times <- function(times, carrier, call) {
  given <- given_times(times)
  if (length(given))
    refuse_in_r(given[1], sprintf("'%s' cannot be given: %s", given[1], carrier), call)
}

# x as list(values), the values of its components, and `axis` when x carries
# its times (a ts, a zoo series, a data frame with a column of dates; as
# plain_axis() gives an axis, with the unit of dates), else NULL, the times
# then given as for other plain data.
carried_times <- function(x, times, call) {
  if (inherits(x, "ts")) {
    refuse_given_times(times, "'x' is a time series (ts) and carries its times, its start and frequency", call)
    tsp <- stats::tsp(x)
    values <- unclass(x)
    attr(values, "tsp") <- NULL
    axis <- model_times(dt = 1 / tsp[3], nTimes = NROW(values), t0 = tsp[1], call = call, rows_of = "x")
    return(list(values = values, axis = list(start = axis$t0, spacing = axis$dt, argument = "x")))
  }
  if (inherits(x, "zoo")) {
    if (!requireNamespace("zoo", quietly = TRUE))
      refuse_in_r("x", paste("'x' is a zoo series, and reading it needs the zoo package: install it, or give",
                             "its values with their times as grid ="), call)
    refuse_given_times(times, "'x' is a zoo series and carries its times, its index", call)
    return(list(values = zoo::coredata(x), axis = stamped_axis(zoo::index(x), "its index", times$time_unit, call)))
  }
  if (!is.data.frame(x)) return(list(values = x))
  dated <- vapply(x, is_dated, NA)
  if (sum(dated) > 1)
    refuse_in_r("x", sprintf("'x' has %d columns of dates (%s): keep one, the times of the rows", sum(dated),
                             paste(names(x)[dated], collapse = ", ")), call)
  numbers <- vapply(x, function(column) is.numeric(column) || is.logical(column) || is.complex(column), NA)
  other <- !dated & !numbers
  if (any(other))
    refuse_in_r("x", sprintf(paste("'x' has non-numeric columns (%s): give only the components' columns, and the",
                                   "times as one Date/POSIXct column or as grid ="),
                             paste(names(x)[other], collapse = ", ")), call)
  if (!any(dated)) return(list(values = as.matrix(x)))
  column <- names(x)[dated]
  if (all(dated))
    refuse_in_r("x", sprintf("'x' must have at least one component: a column of numbers beside its column '%s'",
                             column), call)
  # The columns as a list, whatever `[` means for this kind of data frame.
  values <- do.call(cbind, .subset(x, !dated))
  refuse_given_times(times, sprintf("'x' carries its times, its column '%s'", column), call)
  list(values = values, axis = stamped_axis(x[[which(dated)]], sprintf("its column '%s'", column), times$time_unit,
                                            call))
}

# The axis of times that the data carry (`stamps`: dates, or numbers in a
# unit of their own), read as a grid; `where` says where they are in x.
stamped_axis <- function(stamps, where, time_unit, call) {
  dated <- is_dated(stamps)
  unit <- if (dated) time_unit_name(time_unit, call)
  numbers <- if (dated) as_time_numbers(stamps, unit) else if (is.numeric(unclass(stamps))) as.double(unclass(stamps))
  if (is.null(numbers))
    refuse_in_r("x", sprintf("the times of 'x' (%s) must be numbers, Dates or POSIXct times, not %s", where,
                             what_is(unclass(stamps))), call)
  if (length(numbers) == 0) refuse_in_r("x", "'x' must have at least one row (a time)", call)
  unknown <- which(is.na(numbers))
  if (length(unknown))
    refuse_in_r("x", sprintf("the times of 'x' (%s) must be known, but the time of row %d is NA", where, unknown[1]),
                call)
  back <- which(diff(numbers) <= 0)
  if (length(back)) {
    k <- back[1]
    refuse_in_r("x", sprintf("the times of 'x' (%s) must be increasing, but row %d (%s) follows row %d (%s)", where,
                             k + 1, format(stamps[k + 1]), k, format(stamps[k])), call)
  }
  axis <- grid_axis(numbers, call, argument = "x")
  list(start = axis$t0, spacing = if (is.finite(axis$dt)) axis$dt, times = axis$grid, argument = "x", unit = unit)
}

# The time arguments grid and t0 of plain data, when given as dates, as
# numbers in the unit of time: list(times, unit), unit NULL when neither is.
dated_arguments <- function(times, call) {
  dated <- c(grid = is_dated(times$grid), t0 = is_dated(times$t0))
  if (!any(dated)) return(list(times = times))
  unit <- time_unit_name(times$time_unit, call)
  for (name in names(dated)[dated]) times[[name]] <- as_time_numbers(times[[name]], unit)
  list(times = times, unit = unit)
}

# The unit of the data's times: that of their dates, NULL for plain numbers;
# a time_unit is refused where no time is a date, and paths whose times come
# in both forms are refused.
data_time_unit <- function(segments, time_unit, call) {
  units <- lapply(segments, `[[`, "unit")
  dated <- !vapply(units, is.null, NA)
  if (!any(dated)) {
    if (!is.null(time_unit))
      refuse_in_r("time_unit", paste("'time_unit' is for times given as dates (Date or POSIXct); the times of 'x'",
                                     "are plain numbers, in a unit of their own"), call)
    return(NULL)
  }
  if (!all(dated))
    refuse_in_r("x", "the paths of 'x' give their times in two forms, as dates and as plain numbers: give all as one",
                call)
  units[[1]]
}

# Times given to a fit's methods (predict()): numbers in the fit's unit, or
# dates, read in that unit.
fit_times <- function(object, times, argument, call) {
  if (!is_dated(times)) return(times)
  if (is.null(object$time_unit))
    refuse_in_r(argument, sprintf("'%s' cannot be dates: the fit's times are plain numbers; give '%s' as numbers",
                                  argument, argument), call)
  as_time_numbers(times, object$time_unit)
}
