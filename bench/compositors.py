"""The compositors the Wayland benches run Quorvane under, each started as bench/wayland-cpu.sh
and the tests start them: a headless sway (pixman unless asked otherwise), or KWin on its
virtual backend (QPainter) as a plain copy of its binary under dbus-run-session; both as the
unprivileged user quorvane-test when run as root, in a private 0700 runtime directory.
Imported by the bench scripts, which put this directory on PYTHONPATH."""
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


class Compositor:
    """`kind` is "sway" or "kwin"; `size` the output's, e.g. "3840x2160"."""

    def __init__(self, kind, size, renderer="pixman", kwin_scale="1"):
        self.kind, self.pid = kind, None
        user = pwd.getpwnam("quorvane-test") if os.getuid() == 0 else pwd.getpwuid(os.getuid())
        self.runtime = tempfile.mkdtemp(prefix="quorvane-bench-wayland-")
        os.chmod(self.runtime, 0o700)
        os.chown(self.runtime, user.pw_uid, user.pw_gid)
        env = {"XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime, "PATH": "/usr/bin:/bin",
               "XDG_CONFIG_HOME": self.runtime}
        if kind == "sway":
            config = os.path.join(self.runtime, "sway.conf")
            with open(config, "w") as f:
                f.write(f"xwayland disable\noutput HEADLESS-1 mode {size}\n")
            os.chown(config, user.pw_uid, user.pw_gid)
            env.update({"WLR_BACKENDS": "headless", "WLR_RENDERER": renderer,
                        "WLR_LIBINPUT_NO_DEVICES": "1"})
            argv = ["sway", "-c", config]
        else:
            copy = os.path.join(self.runtime, "kwin_wayland")
            shutil.copyfile(shutil.which("kwin_wayland"), copy)
            os.chmod(copy, 0o755)
            env.update({"KWIN_COMPOSE": "Q", "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1",
                        "QT_QPA_PLATFORM": "offscreen", "XDG_SESSION_TYPE": "wayland"})
            w, h = size.split("x")
            argv = ["dbus-run-session", "--", copy, "--virtual", "--width", w, "--height", h,
                    "--scale", kwin_scale, "--socket", "wayland-bench", "--no-lockscreen",
                    "--no-global-shortcuts", "--no-kactivities"]

        def become():
            if os.getuid() != user.pw_uid:
                os.setgroups([])
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)

        self.log = open(os.path.join(self.runtime, f"{kind}.log"), "w")
        self.proc = subprocess.Popen(argv, env=env, preexec_fn=become,
                                     stdout=self.log, stderr=self.log)
        self.ipc = os.path.join(self.runtime, f"sway-ipc.{user.pw_uid}.{self.proc.pid}.sock")
        self.socket = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.proc.poll() is None:
            names = [n for n in os.listdir(self.runtime) if re.fullmatch(r"wayland-[a-z\d]+", n)]
            if names and (kind != "sway" or subprocess.run(
                    ["swaymsg", "-s", self.ipc, "-t", "get_version"],
                    capture_output=True).returncode == 0):
                self.socket = names[0]
                break
            time.sleep(0.1)
        if kind == "sway":
            self.pid = self.proc.pid
        else:
            # dbus-run-session's child that is not its bus is KWin.
            for child in children(self.proc.pid):
                with open(f"/proc/{child}/comm") as f:
                    if f.read().strip() != "dbus-daemon":
                        self.pid = child
        if self.socket is None or self.pid is None:
            self.close()
            raise SystemExit(f"error: {kind} did not start")
        time.sleep(1 if kind == "sway" else 3)  # KWin settles its outputs after the socket

    def env(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        for name in ("DISPLAY", "WAYLAND_SOCKET", "QUORVANE_SCALE", "GDK_SCALE"):
            env.pop(name, None)
        return env

    def args(self):
        return ["--wayland"]

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
