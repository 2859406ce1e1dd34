#!/usr/bin/env bash
# Smoke tests of the programs with their real arguments: main_program_smoke.sh BIN_DIR CASE
set -euo pipefail
bin=$1
case_name=$2
. "$(dirname "$0")/../support/smoke_env.sh"

# readme_job BIN SRC: the README's first command after the build, run in SRC: the example's
# case and interface settings from their files, load, conversion, learning, the week's forecast
# and its CSV in one talvoaicmd, then the forecast's first lines and its yardstick line.
readme_job() {
  local b=$1
  cd "$2"
  local log=$root/run.log csv=$root/forecast.csv
  "$b/tlvprepare" --create >/dev/null || fail "tlvprepare exit status $?"
  "$b/talvoaicmd" L="$log" U=1/507193 P=2/1 I=examples/demand_case.csv \
    S=examples/demand_interface.csv D=examples/demand.csv C N V=43/7 O="$csv" \
    2>"$root/err" || fail "talvoaicmd exit status $?: $(cat "$root/err") $(cat "$log")"
  [ ! -s "$root/err" ] || fail "stderr: $(cat "$root/err")"
  tail -1 "$log" | grep -q 'Talvo Ai P(1,2,3,5,8,9,10,11,12,13) 終了' || fail "log: $(cat "$log")"
  [ "$(head -1 "$csv" | tr -d '\r')" = "dataid,groupid,Z1,R1" ] || fail "csv header"
  [ "$(wc -l < "$csv")" = 169 ] || fail "csv lines: $(wc -l < "$csv")"
  "$b/talvosql" -Q "select cmdexe from Proj where ProjectID = 2" | grep -q '^OK ' || fail "cmdexe"
  # The week's 168 hours; the network, which has the temperatures, well ahead of the naive
  # forecast (the same hour a day earlier).
  local figure
  figure=$(grep -o '予測 MAE=[0-9.]* .*単純予測(前Dataidの実測値) MAE=[0-9.]* .*' "$log")
  local forecast naive
  forecast=$(echo "$figure" | sed -n 's/^予測 MAE=\([0-9.]*\) .*/\1/p')
  naive=$(echo "$figure" | sed -n 's/.*単純予測(前Dataidの実測値) MAE=\([0-9.]*\) .*/\1/p')
  echo "$figure" | grep -q '(168点), 単純予測' || fail "yardstick: $figure"
  awk -v f="$forecast" -v n="$naive" 'BEGIN { exit !(f > 0 && f < 0.7 * n) }' ||
    fail "yardstick: $figure"
}

# talvosql works on a database that tlvprepare made; it never makes one itself.
case "$case_name" in
  talvosql_*) "$bin/tlvprepare" --create >/dev/null || fail "tlvprepare exit status $?" ;;
esac

case "$case_name" in
  talvosql_batches)
    out=$("$bin/talvosql" -Q $'create table T (a decimal(10,2), b varchar(10))\nGO\ninsert into T (a, b) values (1.255, \'x,y\')\nGO\nselect a, b from t')
    [ "$out" = $'a,b\n1.26,"x,y"' ] || fail "unexpected output: $out"
    ;;
  talvosql_error_goes_on)
    set +e
    out=$("$bin/talvosql" -Q $'select * from nosuchtable\nGO\nselect 1 as one' 2>"$root/err")
    rc=$?
    set -e
    [ "$rc" = 1 ] || fail "exit status $rc"
    [ -s "$root/err" ] || fail "no error text"
    [ "$out" = $'one\n1' ] || fail "later batch did not run: $out"
    ;;
  talvoaicmd_headless)
    # Without a log file the run cannot start: status 1 and the error line on stderr, after the
    # start-up has connected to the database tlvprepare made.
    "$bin/tlvprepare" --create >/dev/null || fail "tlvprepare exit status $?"
    set +e
    "$bin/talvoaicmd" 2>"$root/err"
    rc=$?
    set -e
    [ "$rc" = 1 ] || fail "exit status $rc"
    [ "$(tail -1 "$root/err")" = "E300 ログファイル情報がありません。" ] || fail "stderr: $(cat "$root/err")"
    grep -q ' TAlvo AI tool connected to DataBase' "$data/TalvoAItoollog.txt" || fail "no log line"
    ;;
  talvoaicmd_whole_chain)
    # The README's first command after the build, from the source folder.
    src=$(cd "$(dirname "$0")/../.." && pwd)
    readme_job "$bin" "$src"
    ;;
  talvosql_pragma_answers)
    # An administrator's check must show its rows, not end silently with status 0; a pragma that
    # only sets a value prints nothing.
    out=$("$bin/talvosql" -Q $'pragma integrity_check\nGO\npragma foreign_keys = on\nGO\npragma journal_mode')
    [ "$out" = $'integrity_check\nok\n\njournal_mode\nwal' ] || fail "unexpected output: $out"
    ;;
  talvosql_comment_before_select)
    out=$("$bin/talvosql" -Q $'-- a heading\n/* and a note */\nselect 1 as one')
    [ "$out" = $'one\n1' ] || fail "unexpected output: $out"
    ;;
  second_copy)
    # The window's second copy ends silently; the unattended one fails and says why.
    mkdir -p "$data"
    flock "$data/TALVOAI.lock" sleep 20 &
    holder=$!
    sleep 0.5
    start=$(date +%s)
    "$bin/talvoaitool" >"$root/out" 2>&1 || fail "window: exit status $?"
    [ ! -s "$root/out" ] || fail "the window's second copy printed: $(cat "$root/out")"
    set +e
    "$bin/talvoaicmd" L="$root/run.log" U=1/x P=1/1 N >"$root/out" 2>"$root/err"
    rc=$?
    set -e
    kill $holder 2>/dev/null || true
    [ "$rc" = 1 ] || fail "exit status $rc"
    [ ! -s "$root/out" ] || fail "stdout: $(cat "$root/out")"
    [ "$(cat "$root/err")" = "another copy is running in this data folder" ] || fail "stderr: $(cat "$root/err")"
    grep -q ' another copy is running in this data folder' "$root/run.log" || fail "log: $(cat "$root/run.log")"
    [ ! -e "$data/TalvoAItoollog.txt" ] || fail "the second copy wrote a log"
    [ $(( $(date +%s) - start )) -lt 10 ] || fail "the second copy did not end at once"
    ;;
  installed_tree_works)
    # main_program_smoke.sh BIN_DIR installed_tree_works CMAKE BUILD_DIR
    prefix=$root/prefix
    "$3" --install "$4" --prefix "$prefix" >/dev/null || fail "install failed"
    [ "$(readlink "$prefix/bin/talvoaicmd")" = talvoaitool ] || fail "talvoaicmd is no relative link"
    for f in bin/talvoaitool bin/talvoaitool200 bin/tlvprepare bin/talvosql \
      share/applications/talvoaitool.desktop share/icons/hicolor/scalable/apps/talvoai.svg; do
      [ -s "$prefix/$f" ] || fail "$f not installed"
    done
    grep -qx 'Icon=talvoai' "$prefix/share/applications/talvoaitool.desktop" || fail "no icon"
    # The README's main job, run from the installed tree.
    src=$(cd "$(dirname "$0")/../.." && pwd)
    readme_job "$prefix/bin" "$src"
    ;;
  *) fail "unknown case $case_name" ;;
esac
echo ok
