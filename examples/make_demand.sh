#!/bin/sh
# Writes the example original data file: electricity demand (MW) and outside temperature (°C)
# every STEP hours (default 1) from Monday 2024/01/01 for DAYS days (default 49, seven weeks).
# The demand follows a daily shape, is lower on Saturdays and Sundays, rises as the temperature
# falls, and carries noise; every STEP draws the same numbers, so the rows of a coarser file are
# rows of the hourly one.
#   examples/make_demand.sh [DAYS [STEP]] > examples/demand.csv
# A generator of its own (Park-Miller) makes the same file with any awk.
days=${1:-49}
step=${2:-1}
awk -v days="$days" -v step="$step" 'BEGIN {
  seed = 20240101
  split("31 28 31 30 31 30 31 31 30 31 30 31", mdays, " ")
  printf "Time,Demand,Temp\r\n"
  y = 2024; m = 1; d = 1
  mean = 6
  for (day = 0; day < days; ++day) {
    # The day'"'"'s mean temperature wanders around 6 degrees.
    mean = 6 + 0.6 * (mean - 6) + 3 * gauss()
    weekday = day % 7  # 0 Monday .. 6 Sunday
    level = weekday == 5 ? 0.8 : (weekday == 6 ? 0.65 : 1)
    for (h = 0; h < 24; ++h) {
      temp = mean + 4 * sin(2 * 3.14159265358979 * (h - 9) / 24) + 0.4 * gauss()
      shape = 0.5 - 0.5 * cos(2 * 3.14159265358979 * (h - 4) / 24)
      demand = 380 + level * 260 * shape + 8 * (15 - temp) + 6 * gauss()
      if (h % step == 0)
        printf "%04d/%02d/%02d %02d:00:00,%.1f,%.1f\r\n", y, m, d, h, demand, temp
    }
    if (++d > mdays[m] + (m == 2 && leap(y))) { d = 1; if (++m > 12) { m = 1; ++y } }
  }
}
function leap(year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)
}
function uniform() {
  seed = (16807 * seed) % 2147483647
  return seed / 2147483647
}
function gauss() {
  return sqrt(-2 * log(uniform())) * cos(2 * 3.14159265358979 * uniform())
}'
