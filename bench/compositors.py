"""The compositors the Wayland benches run Quorvane under, started as the tests start them: a
headless sway, weston's headless backend, or KWin on its virtual backend as a plain copy of its
binary (the installed one carries a file capability) under dbus-run-session; as the
unprivileged user quorvane-test when run as root, in a private 0700 runtime directory, in a
process group of their own. Imported by the bench scripts, which put this directory on
PYTHONPATH."""
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import time


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


class CompositorFailed(SystemExit):
    """The compositor did not start; the message has the last line of its log."""


class Compositor:
    """`kind` is "sway", "weston" or "kwin"; `size` the output's, e.g. "3840x2160"; `renderer`
    sway's WLR_RENDERER (pixman, gles2), weston's (pixman, gl) or KWin's (qpainter, gl)."""

    def __init__(self, kind, size, renderer=None, kwin_scale="1"):
        self.kind, self.pid = kind, None
        renderer = renderer or {"sway": "pixman", "weston": "pixman", "kwin": "qpainter"}[kind]
        user = pwd.getpwnam("quorvane-test") if os.getuid() == 0 else pwd.getpwuid(os.getuid())
        self.runtime = tempfile.mkdtemp(prefix="quorvane-bench-wayland-")
        os.chmod(self.runtime, 0o700)
        os.chown(self.runtime, user.pw_uid, user.pw_gid)
        env = {"XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime, "PATH": "/usr/bin:/bin",
               "XDG_CONFIG_HOME": self.runtime}
        width, height = size.split("x")
        if kind == "sway":
            config = os.path.join(self.runtime, "sway.conf")
            with open(config, "w") as f:
                f.write(f"xwayland disable\noutput HEADLESS-1 mode {size}\n")
            os.chown(config, user.pw_uid, user.pw_gid)
            env.update({"WLR_BACKENDS": "headless", "WLR_RENDERER": renderer,
                        "WLR_LIBINPUT_NO_DEVICES": "1"})
            argv = ["sway", "-c", config]
        elif kind == "weston":
            argv = ["weston", "--backend=headless-backend.so", f"--use-{renderer}",
                    f"--width={width}", f"--height={height}", "--socket=wayland-bench"]
        else:
            copy = os.path.join(self.runtime, "kwin_wayland")
            shutil.copyfile(shutil.which("kwin_wayland"), copy)
            os.chmod(copy, 0o755)
            env.update({"KWIN_COMPOSE": "O2" if renderer == "gl" else "Q",
                        "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1", "QT_QPA_PLATFORM": "offscreen",
                        "XDG_SESSION_TYPE": "wayland"})
            argv = ["dbus-run-session", "--", copy, "--virtual", "--width", width, "--height",
                    height, "--scale", kwin_scale, "--socket", "wayland-bench", "--no-lockscreen",
                    "--no-global-shortcuts", "--no-kactivities"]

        def become():
            if os.getuid() != user.pw_uid:
                os.setgroups([])
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)

        self.log_path = os.path.join(self.runtime, f"{kind}.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(argv, env=env, preexec_fn=become, stdout=self.log,
                                     stderr=self.log, start_new_session=True)
        ipc = os.path.join(self.runtime, f"sway-ipc.{user.pw_uid}.{self.proc.pid}.sock")
        self.socket = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.proc.poll() is None:
            names = [n for n in os.listdir(self.runtime) if re.fullmatch(r"wayland-[a-z\d]+", n)]
            if names and (kind != "sway" or subprocess.run(
                    ["swaymsg", "-s", ipc, "-t", "get_version"],
                    capture_output=True).returncode == 0):
                self.socket = names[0]
                break
            time.sleep(0.1)
        if kind != "kwin":
            self.pid = self.proc.pid
        else:
            # dbus-run-session's child that is not its bus is KWin.
            for child in children(self.proc.pid):
                with open(f"/proc/{child}/comm") as f:
                    if f.read().strip() != "dbus-daemon":
                        self.pid = child
        if self.socket is not None and self.pid is not None:
            time.sleep(3 if kind == "kwin" else 1)  # KWin settles its outputs after the socket
        if self.socket is None or self.pid is None or self.proc.poll() is not None:
            last = self.last_line()
            self.close()
            raise CompositorFailed(f"error: {kind} did not start: {last}")

    def last_line(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            lines = [line.strip() for line in f if line.strip()]
        return lines[-1][-100:] if lines else "(no output)"

    def env(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_SOCKET", "QUORVANE_SCALE",
                     "GDK_SCALE"):
            env.pop(name, None)
        return env

    def args(self):
        return ["--wayland"]

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
