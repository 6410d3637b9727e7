#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb, chosen by the server itself (-displayfd),
# so that parallel runs never collide. The server is stopped when the command ends.
set -euo pipefail
dir=$(mktemp -d)
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/fd" >"$dir/log" 2>&1 &
xvfb=$!
# Xvfb can miss a SIGTERM that comes just as it goes to sleep, and then sleeps until its next
# timer (minutes): ask again for a few seconds, then kill it.
stop_xvfb() {
  kill "$xvfb" 2>/dev/null || true
  (
    for _ in $(seq 10); do
      sleep 0.5
      kill "$xvfb"
    done
    kill -9 "$xvfb"
  ) 2>/dev/null &
  local asker=$!
  wait "$xvfb" 2>/dev/null || true
  kill "$asker" 2>/dev/null || true
  rm -rf "$dir"
}
trap stop_xvfb EXIT
if ! read -r -t 20 number <"$dir/fd"; then
  echo "error: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@"
