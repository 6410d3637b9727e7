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

exec python3 - "$quorvane" <<'PY'
import os, pwd, re, shutil, signal, subprocess, sys, tempfile, time

quorvane = sys.argv[1]
size = os.environ.get("SIZE", "1920x1080")
seconds = float(os.environ.get("SECONDS_RUN", "4"))
kinds = os.environ.get("COMPOSITORS", "sway-pixman sway-gles2 weston-pixman weston-gl "
                       "kwin-qpainter kwin-gl").split()
width, height = size.split("x")
user = pwd.getpwnam("quorvane-test") if os.getuid() == 0 else pwd.getpwuid(os.getuid())


def start(kind, runtime):
    env = {"XDG_RUNTIME_DIR": runtime, "HOME": runtime, "PATH": "/usr/bin:/bin",
           "XDG_CONFIG_HOME": runtime}
    name, renderer = kind.split("-")
    if name == "sway":
        config = os.path.join(runtime, "sway.conf")
        with open(config, "w") as f:
            f.write(f"xwayland disable\noutput HEADLESS-1 mode {size}\n")
        os.chown(config, user.pw_uid, user.pw_gid)
        env.update({"WLR_BACKENDS": "headless", "WLR_RENDERER": renderer,
                    "WLR_LIBINPUT_NO_DEVICES": "1"})
        argv = ["sway", "-c", config]
    elif name == "weston":
        argv = ["weston", "--backend=headless-backend.so", f"--use-{renderer}",
                f"--width={width}", f"--height={height}", "--socket=wayland-bench"]
    else:
        copy = os.path.join(runtime, "kwin_wayland")  # the installed one carries a capability
        shutil.copyfile(shutil.which("kwin_wayland"), copy)
        os.chmod(copy, 0o755)
        env.update({"KWIN_COMPOSE": "O2" if renderer == "gl" else "Q",
                    "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1", "QT_QPA_PLATFORM": "offscreen",
                    "XDG_SESSION_TYPE": "wayland"})
        argv = ["dbus-run-session", "--", copy, "--virtual", "--width", width, "--height",
                height, "--socket", "wayland-bench", "--no-lockscreen", "--no-global-shortcuts",
                "--no-kactivities"]

    def become():
        if os.getuid() != user.pw_uid:
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)

    log = open(os.path.join(runtime, "compositor.log"), "w")
    proc = subprocess.Popen(argv, env=env, preexec_fn=become, stdout=log, stderr=log,
                            start_new_session=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and proc.poll() is None:
        names = [n for n in os.listdir(runtime) if re.fullmatch(r"wayland-[a-z\d]+", n)]
        if names:
            time.sleep(3 if name == "kwin" else 1.5)  # KWin settles its outputs after the socket
            if proc.poll() is None:
                return proc, names[0]
        time.sleep(0.1)
    return proc, None


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def renderer_line(runtime):
    with open(os.path.join(runtime, "compositor.log"), errors="replace") as f:
        for line in f:
            if re.search(r"(GL renderer|OpenGL renderer string|renderer):", line):
                return line.strip()[-70:]
    return ""


print(f"quorvane: {quorvane}, {size}, slide right, 7 bars, {seconds:g} s under each")
for kind in kinds:
    runtime = tempfile.mkdtemp(prefix="quorvane-release-")
    os.chmod(runtime, 0o700)
    os.chown(runtime, user.pw_uid, user.pw_gid)
    proc, socket = start(kind, runtime)
    try:
        if socket is None:
            with open(os.path.join(runtime, "compositor.log"), errors="replace") as f:
                last = [l.strip() for l in f if l.strip()][-1:] or ["(no output)"]
            print(f"{kind:<14} did not start: {last[0][-100:]}")
            continue
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket,
                   WAYLAND_DEBUG="1")
        env.pop("DISPLAY", None)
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
              f"next commit {before}, still held at it {held}   {renderer_line(runtime)}",
              flush=True)
    finally:
        stop(proc)
        shutil.rmtree(runtime, ignore_errors=True)
PY
