#!/usr/bin/env bash
# Valgrind memcheck of a short windowed run: `quorvane --window --fps` on a private Xvfb for a
# few seconds, ended by SIGTERM as a screen-saver daemon ends it. Passes when memcheck reports
# no memory error and no definite leak outside the system-library caches of valgrind.supp, and
# the run was still drawing when it was stopped.
#   valgrind_window.sh QUORVANE_BINARY SUPPRESSIONS [SECONDS]
set -u
binary=$1
suppressions=$2
seconds=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
with_xvfb=$here/../../scripts/with-xvfb.sh

[ -x "$binary" ] || { echo "SKIP: $binary is not built"; exit 0; }
command -v valgrind >/dev/null || { echo "SKIP: valgrind is not installed"; exit 0; }
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XSCREENSAVER_WINDOW=
"$with_xvfb" timeout -s TERM "$seconds" valgrind --error-exitcode=3 --leak-check=full \
  --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=40 \
  --suppressions="$suppressions" --log-file="$work/memcheck.log" \
  "$binary" --window --geometry 160x120 --fps --seed 7 --verbose >"$work/output.log" 2>&1
status=$?

fail() {
  echo "FAIL: $*"
  echo "--- quorvane's output"; cat "$work/output.log"
  echo "--- memcheck"; cat "$work/memcheck.log"
  exit 1
}
# 124: still running when timeout sent SIGTERM, and it ended by that signal.
[ "$status" -eq 124 ] || fail "exit status $status, expected 124 (ended by the timeout's SIGTERM)"
grep -q "Process terminating with default action of signal 15" "$work/memcheck.log" ||
  fail "did not end by SIGTERM"
grep -q "drawRect barObjectCount: 8" "$work/output.log" || fail "it never drew"
grep -q "ERROR SUMMARY: 0 errors" "$work/memcheck.log" || fail "memcheck found errors"
grep -E "definitely lost|ERROR SUMMARY|suppressed:" "$work/memcheck.log" | sed 's/^==[0-9]*== *//'
echo "ok: no memory errors and no definite leaks in ${seconds}s of quorvane --window under memcheck"
