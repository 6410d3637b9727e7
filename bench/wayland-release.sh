#!/usr/bin/env bash
# Shows when each compositor gives a buffer back: the Wayland host runs a few seconds under it
# with WAYLAND_DEBUG=1, and the client log tells, for every commit, whether the buffer it
# attached was released (wl_buffer.release) before the next commit or was still held then,
# and how many buffers the host made. A compositor that releases before the next frame has the
# host draw into the same buffer again, with nothing to catch up (BufferSlots::pick).
#
#   bench/wayland-release.sh            builds build/default if needed, then checks
#   QUORVANE=path/to/quorvane SIZE=1920x1080 SECONDS_RUN=4
#   COMPOSITORS="sway-pixman sway-gles2 weston-pixman weston-gl kwin-qpainter kwin-gl"
#   (the default; a compositor that does not start here is reported and skipped)
#
# Each runs as the unprivileged user quorvane-test under root (made when missing), with a
# private 0700 XDG_RUNTIME_DIR, as bench/wayland-cpu.sh runs them.
set -euo pipefail

. "$(dirname "$0")/setup.sh"
quorvane=$(built_binary QUORVANE quorvane)
ensure_test_user

PYTHONPATH="$root/bench${PYTHONPATH:+:$PYTHONPATH}" exec python3 - "$quorvane" <<'PY'
import os, re, signal, subprocess, sys, time

from compositors import Compositor, CompositorFailed

quorvane = sys.argv[1]
size = os.environ.get("SIZE", "1920x1080")
seconds = float(os.environ.get("SECONDS_RUN", "4"))
kinds = os.environ.get("COMPOSITORS", "sway-pixman sway-gles2 weston-pixman weston-gl "
                       "kwin-qpainter kwin-gl").split()


def renderer_line(compositor):
    for line in compositor.output().splitlines():
        if re.search(r"(GL renderer|OpenGL renderer string|renderer):", line):
            return line.strip()[-70:]
    return ""


print(f"quorvane: {quorvane}, {size}, slide right, 7 bars, {seconds:g} s under each")
for kind in kinds:
    name, renderer = kind.split("-")
    try:
        compositor = Compositor(name, size, renderer)
    except CompositorFailed as failed:
        print(f"{kind:<14} did not start: {str(failed).split(': ', 2)[-1]}")
        continue
    try:
        env = dict(compositor.env(), WAYLAND_DEBUG="1")
        client = subprocess.Popen([quorvane, "--wayland", "--no-input-exit", "--animation-type",
                                   "slide-right", "--bar-count", "7", "--seed", "1", "--quiet"],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)
        time.sleep(seconds)
        client.send_signal(signal.SIGTERM)
        log = client.communicate()[1]
        made, events, attached = set(), [], None
        for line in log.splitlines():
            m = re.search(r"(wl_\w+)@(\d+)\.(\w+)\((.*)\)", line)
            if not m:
                continue
            interface, object_id, message, args = m.groups()
            if interface == "wl_shm_pool" and message == "create_buffer":
                made.add(re.search(r"new id wl_buffer@(\d+)", args)[1])
            elif interface == "wl_surface" and message == "attach":
                attached = re.search(r"wl_buffer@(\d+)", args)[1]
            elif interface == "wl_surface" and message == "commit" and attached:
                events.append(("commit", attached))
                attached = None
            elif interface == "wl_buffer" and message == "release":
                events.append(("release", object_id))
        before = held = 0
        for i, (event, buffer) in enumerate(events):
            if event != "commit":
                continue
            for later, other in events[i + 1:]:
                if later == "release" and other == buffer:
                    before += 1
                    break
                if later == "commit":
                    held += 1
                    break
        commits = sum(1 for e, _ in events if e == "commit")
        print(f"{kind:<14} {len(made)} buffers made, {commits} commits: released before the "
              f"next commit {before}, still held at it {held}   {renderer_line(compositor)}",
              flush=True)
    finally:
        compositor.close()
PY
