#!/usr/bin/env bash
# The X server's CPU time per shared-memory put, by shape, on a private Xvfb: what the host's
# choice of rectangles to send (presentRects) is weighed against.
#
#   bench/x11-put-cost.sh [WIDTHxHEIGHT [PAUSE_US]]   (default 3840x2160, frames back to back;
#   33333 waits a 30 Hz frame between frames, as a host does; builds build/default if needed)
#   FRAMES=300 ONLY=pairs   frames per case (at least a second of server time back to back), and
#   only the cases whose name holds the text
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-3840x2160}
tool=$root/build/default/bin/quorvane-x11-put-cost
if [[ ! -x $tool ]]; then
  (cd "$root" && cmake --preset default >/dev/null &&
    cmake --build --preset default --target quorvane-x11-put-cost)
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 4 -screen 0 "${size}x24" -nolisten tcp -noreset 4>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r display <"$fifo"
echo "Xvfb ${size}, load $(cut -d' ' -f1 /proc/loadavg)"
DISPLAY=:$display "$tool" "$xvfb" "${size%x*}" "${size#*x}" "${FRAMES:-100}" "${2:-0}" ${ONLY:+"$ONLY"}
