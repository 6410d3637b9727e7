#!/usr/bin/env bash
# Installs what building and running need (scripts/packages-run.txt; not the test toolchain),
# builds the programs (not the tests: scripts/test.sh builds those) and runs Quorvane: in a window
# when there is a display (X11, else Wayland), otherwise it renders a short animation to a file.
# Arguments go to quorvane.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target programs
bin=build/default/bin/quorvane
if [[ -n "${DISPLAY:-}" ]]; then
  exec "$bin" "$@"
fi
# A Wayland session without X: a window of its own on Wayland.
if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$bin" --wayland --window "$@"
fi
out=${QUORVANE_OUT:-quorvane.gif}
echo "No display: rendering 150 frames to $out (quorvane render --help for more)."
exec "$bin" render --frames 150 --size 640x360 --output "$out" "$@"
