"""The compositors the Wayland benches run Quorvane under: a headless sway, weston's headless
backend, or KWin on its virtual backend, each started by build/default's wayland_compositor,
the tests' own launcher (tests/hosts/wayland/WaylandTestSupport.cpp), so that the tests and the
benches start them one way: as the unprivileged user quorvane-test when run as root, in a
private 0700 runtime directory. Imported by the bench scripts, which put this directory on
PYTHONPATH."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAUNCHER = os.environ.get("WAYLAND_COMPOSITOR",
                          os.path.join(ROOT, "build", "default", "bin", "wayland_compositor"))


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


class CompositorFailed(SystemExit):
    """The compositor did not start; the message has the launcher's line."""


class Compositor:
    """`kind` is "sway", "weston" or "kwin"; `size` the output's, e.g. "3840x2160"; `renderer`
    sway's WLR_RENDERER (pixman, gles2), weston's (pixman, gl) or KWin's (qpainter, gl)."""

    def __init__(self, kind, size, renderer=None, kwin_scale="1"):
        self.kind, self.pid = kind, None
        if not os.access(LAUNCHER, os.X_OK):
            subprocess.run(["cmake", "--build", "--preset", "default", "--target",
                            "wayland_compositor"], cwd=ROOT, check=True,
                           stdout=subprocess.DEVNULL)
        renderer = renderer or {"sway": "pixman", "weston": "pixman", "kwin": "qpainter"}[kind]
        self.proc = subprocess.Popen([LAUNCHER, kind, size, renderer, kwin_scale],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.client_env = {}
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line == "ready":
                break
            name, _, value = line.partition("=")
            if name == "PID":
                self.pid = int(value)
            else:
                self.client_env[name] = value
        if self.pid is None or self.pid <= 0:
            error = self.proc.stderr.read().strip().splitlines()
            self.close()
            raise CompositorFailed(error[-1] if error else f"error: {kind} did not start")

    def output(self):
        """The compositor's output so far."""
        self.proc.stdin.write("log\n")
        self.proc.stdin.flush()
        lines = []
        for line in self.proc.stdout:
            if line.rstrip("\n") == "end of log":
                break
            lines.append(line)
        return "".join(lines)

    def last_line(self):
        lines = [line.strip() for line in self.output().splitlines() if line.strip()]
        return lines[-1][-100:] if lines else "(no output)"

    def env(self):
        env = dict(os.environ, **self.client_env)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_SOCKET", "QUORVANE_SCALE",
                     "GDK_SCALE"):
            env.pop(name, None)
        return env

    def args(self):
        return ["--wayland"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()  # the launcher stops the compositor at the end of its input
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
