#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb, chosen by the server itself (-displayfd),
# so that parallel runs never collide. The server is stopped when the command ends.
set -euo pipefail
dir=$(mktemp -d)
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/fd" >"$dir/log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
if ! read -r -t 20 number <"$dir/fd"; then
  echo "error: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@"
