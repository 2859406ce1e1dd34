#!/usr/bin/env bash
# Smoke tests of tlvprepare with its real arguments: prepare_smoke.sh BIN_DIR CASE
set -euo pipefail
bin=$1
case_name=$2
. "$(dirname "$0")/../support/smoke_env.sh"

case "$case_name" in
  create_on_fresh_machine)
    "$bin/tlvprepare" --create >"$root/out" 2>"$root/err" || fail "exit status $?: $(cat "$root/err")"
    grep -q 'created table Operator' "$root/out" || fail "output: $(cat "$root/out")"
    grep -qi '^SERVER=' "$data/TalvoAItool.ini" || fail "no configuration file"
    out=$("$bin/talvosql" -Q "select count(*) as n from Operator")
    [ "$out" = $'n\n1' ] || fail "operators: $out"
    ;;
  create_unreachable_server)
    set +e
    "$bin/tlvprepare" --create -S postgresql://127.0.0.1:1 >"$root/out" 2>"$root/err"
    rc=$?
    set -e
    [ "$rc" = 1 ] || fail "exit status $rc"
    grep -q 'cannot connect' "$root/err" || fail "message: $(cat "$root/err")"
    [ ! -e "$data/TalvoAItool.ini" ] || fail "a configuration file was written"
    ;;
  readme_first_command)
    # Without command-line parameters the run itself ends with E300, after the upgrade.
    "$bin/tlvprepare" --create >/dev/null || fail "tlvprepare exit status $?"
    set +e
    "$bin/talvoaicmd" 2>"$root/err"
    rc=$?
    set -e
    [ "$rc" = 1 ] && grep -q '^E300 ' "$root/err" || fail "exit status $rc: $(cat "$root/err")"
    out=$("$bin/talvosql" -Q "select c.name as n from sys.tables t inner join sys.columns c on c.object_id = t.object_id where t.name = 'Proj' and c.name = 'cmdexe'")
    [ "$out" = $'n\ncmdexe' ] || fail "the main program did not upgrade the prepared database: $out"
    ;;
  *) fail "unknown case $case_name" ;;
esac
echo ok
