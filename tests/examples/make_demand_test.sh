#!/usr/bin/env bash
# The example generator's calendar: make_demand_test.sh SOURCE_DIR CASE
set -euo pipefail
src=$1
case_name=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# every_row_one_step DAYS STEP: the file of DAYS days has DAYS * 24 / STEP rows, the first at
# 2024/01/01 00:00, each a real date STEP hours after the row before: no day skipped, none
# invented (February 29 only in leap years).
every_row_one_step() {
  local days=$1 step=$2
  sh "$src/examples/make_demand.sh" "$days" "$step" >"$tmp/data.csv"
  [ "$(head -1 "$tmp/data.csv")" = $'Time,Demand,Temp\r' ] || fail "header"
  tail -n +2 "$tmp/data.csv" | cut -d, -f1 >"$tmp/times"
  [ "$(wc -l <"$tmp/times")" = $((days * 24 / step)) ] || fail "rows: $(wc -l <"$tmp/times")"
  [ "$(head -1 "$tmp/times")" = "2024/01/01 00:00:00" ] || fail "first row $(head -1 "$tmp/times")"
  # GNU date reads every line and fails on one that is no date (2025/02/29).
  TZ=UTC date -f "$tmp/times" +%s >"$tmp/seconds" 2>"$tmp/err" || fail "$(head -3 "$tmp/err")"
  local gap
  gap=$(awk -v step=$((step * 3600)) 'NR > 1 && $1 - prev != step {
      print "line " NR + 1 " is " $1 - prev " s after the one before"; exit }
    { prev = $1 }' "$tmp/seconds")
  [ -z "$gap" ] || fail "$days days by $step h: $gap"
}

case $case_name in
  shipped_file_is_the_default_output)
    # The README's first command and the tests read examples/demand.csv: the generator's default
    # must keep writing it byte for byte.
    sh "$src/examples/make_demand.sh" | cmp - "$src/examples/demand.csv" || fail "demand.csv differs"
    ;;
  four_years_hourly)
    # 2024 is a leap year, 2025 to 2027 are not.
    every_row_one_step 1460 1
    ;;
  past_2100_daily)
    # 2100 is no leap year, though divisible by four.
    every_row_one_step 28000 24
    ;;
  three_hour_steps_over_a_leap_day)
    every_row_one_step 500 3
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
