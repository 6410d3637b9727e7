#!/usr/bin/env bash
# scripts/run.sh in a copy of the tree, as a new user runs it from a fresh clone: it builds the
# programs and none of the tests, renders a GIF without a display, and opens a window with one.
# Arguments: the source tree.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . |
  tar -C "$work" -xf -
export CMAKE_BUILD_PARALLEL_LEVEL=4
env -u DISPLAY -u WAYLAND_DISPLAY QUORVANE_OUT="$work/out.gif" "$work/scripts/run.sh" \
  >"$work/run.log" 2>&1 || { tail -40 "$work/run.log" >&2; fail "run.sh without a display"; }
[[ "$(head -c 6 "$work/out.gif")" == GIF89a ]] || fail "no GIF: $(tail -5 "$work/run.log")"
built=$(find "$work/build/default/tests" "$work/build/default/bench" -type f -executable 2>/dev/null || true)
[[ -z "$built" ]] || fail "run.sh built tests or benchmarks: $built"
[[ -x "$work/build/default/bin/quorvane" ]] || fail "no quorvane"

if command -v Xvfb >/dev/null; then
  # A window that stays up until it is closed: still running when timeout ends it. On a server
  # of its own, so that it covers no other test's window on the shared one.
  status=0
  env -u WAYLAND_DISPLAY "$source_dir/scripts/with-xvfb.sh" timeout 5 "$work/scripts/run.sh" \
    >"$work/window.log" 2>&1 || status=$?
  [[ $status -eq 124 ]] || { cat "$work/window.log" >&2; fail "the window ended with status $status"; }
  grep -q 'Linking\|Building' "$work/window.log" && fail "the second run built again"
elif [[ "${CI:-}" == true ]]; then
  fail "no Xvfb for the window"
fi
echo "PASS: run.sh built $(ls "$work/build/default/bin" | tr '\n' ' ')and no test"
