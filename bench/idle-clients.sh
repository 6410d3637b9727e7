#!/usr/bin/env bash
# Real players and browsers against the idle watchers users run: for each cell (a client, a
# watcher, a display system), starts the session, the watcher and the client playing a local
# video, idles past the watcher's timeout and records whether the saver (or the peer's blanking
# or lock) came; then stops the client and records the same again.
#
#   bench/idle-clients.sh                    every cell, four at a time
#   bench/idle-clients.sh x11:quorvane:mpv sway:swayidle:firefox   only these cells
#   WORKERS=2 bench/idle-clients.sh          fewer at a time (browsers cost a core each)
#   KEEP=1 bench/idle-clients.sh ...         keeps each cell's HOME with its logs
#
# Cells are DISPLAY:WATCHER:CLIENT. Displays: x11 (Xvfb with openbox; MATE cells run a
# mate-session instead), sway (headless), kwin (virtual backend, with its screen locker as
# Plasma runs it; VLC plays there through their Xwayland). Watchers: quorvane (build/default's `quorvane --idle 15`), xscreensaver,
# mate (mate-screensaver in a mate-session), xss (X's own screen saver coming on, what xss-lock
# locks at), xautolock, swayidle. Clients: mpv, vlc, firefox, chromium, sdl2 (ffplay).
# Everything in a cell runs as the tests' user quorvane-test when run as root (VLC refuses
# root), without network or GPU. One line a cell, then the table for docs/idle.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quorvane=${QUORVANE:-$root/build/default/bin/quorvane}
fake_input=${KWIN_FAKE_INPUT:-$root/build/default/tests/hosts/wayland/kwin_fake_input}
if [[ -z ${QUORVANE:-} && ! -x $quorvane ]]; then
  (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default -j 4 --target quorvane)
fi

exec python3 - "$quorvane" "$fake_input" "$@" <<'PY'
import concurrent.futures, ctypes, os, pwd, shutil, signal, subprocess, sys, tempfile, threading, time

quorvane, fake_input, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
workers = int(os.environ.get("WORKERS", "4"))
user = pwd.getpwnam("quorvane-test") if os.getuid() == 0 else pwd.getpwuid(os.getuid())

CLIENTS = ["mpv", "vlc", "firefox", "chromium", "sdl2"]
WATCHERS = {"x11": ["quorvane", "xscreensaver", "mate", "xss", "xautolock"],
            "sway": ["quorvane", "swayidle"], "kwin": ["quorvane"]}
# Each watcher's timeout in seconds: Quorvane's past mpv's 10 s heartbeat (shorter ones are
# idle_real_clients_test's case), the others the shortest they take (XScreenSaver,
# mate-screensaver and xautolock count in whole minutes).
TIMEOUT = {"quorvane": 15, "xscreensaver": 60, "mate": 60, "xss": 15, "xautolock": 60,
           "swayidle": 15}
TOOLS = {"mpv": "mpv", "vlc": "cvlc", "firefox": "firefox-esr", "chromium": "chromium",
         "sdl2": "ffplay", "xscreensaver": "xscreensaver", "mate": "mate-session",
         "xss": "xset", "xautolock": "xautolock", "swayidle": "swayidle", "x11": "Xvfb",
         "sway": "sway", "kwin": "kwin_wayland"}
# How long a client takes to start playing, before the first idle period is counted.
STARTUP = {"mpv": 3, "vlc": 5, "sdl2": 3, "firefox": 25, "chromium": 25}

# ---- X11 through ctypes: the screen saver's state and XTest input, from this process.
x11 = ctypes.CDLL("libX11.so.6")
xss = ctypes.CDLL("libXss.so.1")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

class SaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong),
                ("event_mask", ctypes.c_ulong)]

xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(SaverInfo)]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x_lock = threading.Lock()  # Xlib in one thread at a time

def x_saver_on(display):
    with x_lock:
        d = x11.XOpenDisplay(display.encode())
        if not d:
            return False
        info = SaverInfo()
        xss.XScreenSaverQueryInfo(d, x11.XDefaultRootWindow(d), ctypes.byref(info))
        x11.XCloseDisplay(d)
        return info.state == 1  # ScreenSaverOn

def x_input(display):
    with x_lock:
        d = x11.XOpenDisplay(display.encode())
        if not d:
            return
        # Shift: a key every watcher takes as input, which no player acts on.
        shift = x11.XKeysymToKeycode(d, 0xFFE1)
        for down in (1, 0):
            xtst.XTestFakeKeyEvent(d, shift, down, 0)
        x11.XSync(d, 0)
        x11.XCloseDisplay(d)

# ---- processes, all as the cell's user, each in a process group of its own.
def demote():
    if os.getuid() == 0:
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)

def wait_for(check, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return True
        time.sleep(0.5)
    return False

def own_dir(path, mode=0o700):
    os.makedirs(path, mode=mode, exist_ok=True)
    os.chmod(path, mode)
    os.chown(path, user.pw_uid, user.pw_gid)
    return path

class Cell:
    def __init__(self, display, watcher, client, media):
        self.display, self.watcher, self.client, self.media = display, watcher, client, media
        self.name = f"{display}:{watcher}:{client}"
        self.procs = []
        self.home = own_dir(tempfile.mkdtemp(prefix="quorvane-clients-"))
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8",
                    "XDG_RUNTIME_DIR": own_dir(self.home + "/run"),
                    "XDG_CONFIG_HOME": own_dir(self.home + "/.config"),
                    "XDG_CACHE_HOME": own_dir(self.home + "/.cache")}
        self.events = self.home + "/events"  # one line per blanking a watcher's command ran

    def start(self, argv, env=None, log=None, **kw):
        out = open(log or os.devnull, "a")
        p = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT, preexec_fn=demote, start_new_session=True,
                             **kw)
        self.procs.append(p)
        return p

    def run(self, argv, env=None):
        return subprocess.run(argv, env=env or self.env, preexec_fn=demote,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)

    def stop(self, p, grace=10):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(grace)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                pass
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()

    def close(self):
        for p in reversed(self.procs):
            self.stop(p, 5)
        # What the session started outside those groups (mate-session's children, browser
        # helpers) carries the cell's HOME.
        mine = "HOME=" + self.home
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mine.encode() in f.read().split(b"\0"):
                        os.kill(int(pid), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        # Firefox has xdg-document-portal put a FUSE mount in the runtime directory.
        for line in open("/proc/mounts"):
            point = line.split()[1]
            if point.startswith(self.home + "/"):
                subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL)
        if os.environ.get("KEEP"):
            print(f"{self.name}: logs kept in {self.home}", flush=True)
        else:
            shutil.rmtree(self.home, ignore_errors=True)

    # ---- the display system and the session bus
    def bus(self):
        p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--print-address=1"], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, preexec_fn=demote,
                             start_new_session=True)
        self.procs.append(p)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = p.stdout.readline().strip()

    def setup(self):
        if self.display == "x11":
            r, w = os.pipe()
            self.start(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0",
                        "640x480x24"], pass_fds=(w,))
            os.close(w)
            self.env["DISPLAY"] = ":" + os.read(r, 16).decode().strip()
            os.close(r)
            if self.watcher == "mate":
                return self.mate_session()
            self.bus()
            self.start(["openbox", "--sm-disable"], log=self.home + "/wm.log")
            time.sleep(1)
            return True
        self.bus()
        if self.display == "sway":
            conf = self.home + "/sway.conf"
            with open(conf, "w") as f:
                f.write(f"xwayland {'enable' if self.xwayland() else 'disable'}\n"
                        "output HEADLESS-1 mode 640x360\n")
            env = dict(self.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                       WLR_LIBINPUT_NO_DEVICES="1")
            self.start(["sway", "-c", conf], env, log=self.home + "/sway.log")
            sock = self.env["XDG_RUNTIME_DIR"] + "/wayland-1"
            self.env["WAYLAND_DISPLAY"] = sock
            if not wait_for(lambda: os.path.exists(sock), 30):
                return False
            run = self.env["XDG_RUNTIME_DIR"]
            ipc = lambda: [n for n in os.listdir(run) if n.startswith("sway-ipc.")]
            if not wait_for(ipc, 10):
                return False
            self.env["SWAYSOCK"] = run + "/" + ipc()[0]
            if self.xwayland():
                self.run(["swaymsg", "exec", f"echo $DISPLAY > {self.home}/display"])
            return self.xwayland_display()
        # KWin as Plasma runs it: its screen locker owns org.freedesktop.ScreenSaver.
        binary = self.home + "/kwin_wayland"
        shutil.copy("/usr/bin/kwin_wayland", binary)  # drops the file capability exec refuses
        os.chmod(binary, 0o755)
        env = dict(self.env, KWIN_COMPOSE="Q", KWIN_WAYLAND_NO_PERMISSION_CHECKS="1",
                   QT_QPA_PLATFORM="offscreen")
        # KWin starts the programs it is given with its Xwayland's DISPLAY.
        xwayland = []
        if self.xwayland():
            with open(self.home + "/display.sh", "w") as f:
                f.write(f"#!/bin/sh\necho $DISPLAY > {self.home}/display\nexec sleep 600\n")
            os.chmod(self.home + "/display.sh", 0o755)
            xwayland = ["--xwayland", self.home + "/display.sh"]
        self.start([binary, "--virtual", "--width", "640", "--height", "360", "--socket", "kwin",
                    "--no-global-shortcuts", "--no-kactivities"] + xwayland, env,
                   log=self.home + "/kwin.log")
        sock = self.env["XDG_RUNTIME_DIR"] + "/kwin"
        self.env["WAYLAND_DISPLAY"] = sock
        return wait_for(lambda: os.path.exists(sock) and self.has_owner(
            "org.freedesktop.ScreenSaver"), 60) and self.xwayland_display()

    def xwayland(self):
        # VLC 3's own Wayland window module makes no window on sway 1.7 or KWin 5.27: there it
        # plays through Xwayland.
        return self.display != "x11" and self.client == "vlc"

    def xwayland_display(self):
        if not self.xwayland():
            return True
        path = self.home + "/display"
        if not wait_for(lambda: os.path.exists(path) and open(path).read().strip(), 30):
            return False
        self.x_display = open(path).read().strip()
        return True

    def has_owner(self, name):
        r = self.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                      "--object-path", "/org/freedesktop/DBus", "--method",
                      "org.freedesktop.DBus.NameHasOwner", name])
        return "true" in r.stdout

    def mate_session(self):
        env = dict(self.env, XDG_CURRENT_DESKTOP="MATE", XDG_SESSION_DESKTOP="mate",
                   DESKTOP_SESSION="mate")
        bus_file = self.home + "/bus"
        script = ("gsettings set org.mate.session idle-delay 1 && "
                  "gsettings set org.mate.screensaver idle-activation-enabled true && "
                  "gsettings set org.mate.screensaver lock-enabled false && "
                  "gsettings set org.mate.screensaver mode blank-only && "
                  f"echo \"$DBUS_SESSION_BUS_ADDRESS\" > {bus_file}.new && "
                  f"mv {bus_file}.new {bus_file} && exec mate-session")
        self.start(["dbus-run-session", "--", "sh", "-c", script], env,
                   log=self.home + "/session.log")
        if not wait_for(lambda: os.path.exists(bus_file), 60):
            return False
        self.env["DBUS_SESSION_BUS_ADDRESS"] = open(bus_file).read().strip()
        self.env.update(XDG_CURRENT_DESKTOP="MATE", XDG_SESSION_DESKTOP="mate",
                        DESKTOP_SESSION="mate")
        return wait_for(lambda: self.has_owner("org.mate.ScreenSaver"), 120)

    # ---- the watcher, and how many times it blanked so far
    def start_watcher(self):
        w, t = self.watcher, TIMEOUT[self.watcher]
        if w == "quorvane":
            self.log = self.home + "/quorvane.log"
            self.start([quorvane, "--idle", str(t), "--verbose"], log=self.log)
            return wait_for(lambda: "watching through" in open(self.log).read(), 20)
        if w == "xscreensaver":
            with open(self.home + "/.xscreensaver", "w") as f:
                f.write("timeout: 0:01:00\nlock: False\nmode: blank\nsplash: False\n"
                        "dpmsEnabled: False\n")
            self.start(["xscreensaver", "-no-splash"], log=self.home + "/xscreensaver.log")
            if not wait_for(lambda: self.run(["xscreensaver-command", "-time"]).returncode == 0,
                            90):
                return False
            self.start(["xscreensaver-command", "-watch"], log=self.events)
            return True
        if w == "mate":
            active = lambda: "is active" in self.run(["mate-screensaver-command", "-q"]).stdout
            threading.Thread(target=self.poll, args=(active, 1), daemon=True).start()
            return True
        if w == "xss":
            # xss-lock locks when X's own screen saver comes on (ScreenSaverNotify); without
            # logind it aborts at its first lock here, so that moment is what is recorded.
            self.run(["xset", "s", str(t), "0"])
            on = lambda: x_saver_on(self.env["DISPLAY"])
            threading.Thread(target=self.poll, args=(on, 0.5), daemon=True).start()
            return True
        if w == "xautolock":
            self.start(["xautolock", "-time", "1", "-locker", f"sh -c 'echo lock >> {self.events}'",
                        "-detectsleep"], log=self.home + "/xautolock.log")
            return True
        if w == "swayidle":
            self.start(["swayidle", "-w", "timeout", str(t), f"echo idle >> {self.events}"],
                       log=self.home + "/swayidle.log")
            return True
        raise SystemExit("unknown watcher " + w)

    def poll(self, is_on, seconds):
        """Records each time `is_on()` turns true, looking every `seconds`."""
        was = False
        while not self.closing:
            now = is_on()
            if now and not was:
                with open(self.events, "a") as f:
                    f.write("on\n")
            was = now
            time.sleep(seconds)

    def blankings(self):
        if self.watcher == "quorvane":
            return open(self.log).read().count("idle: saver shown")
        if not os.path.exists(self.events):
            return 0
        lines = open(self.events).read().splitlines()
        if self.watcher == "xscreensaver":
            return sum(1 for l in lines if l.startswith(("BLANK", "LOCK")))
        return len(lines)

    def user_input(self):
        if self.display == "x11":
            x_input(self.env["DISPLAY"])
        elif self.display == "sway":
            self.run(["swaymsg", "seat", "-", "cursor", "move", "1", "1"])
        else:
            self.run([fake_input, "motion", "7", "5"])

    # ---- the client
    def start_client(self):
        c, wayland, media = self.client, self.display != "x11", self.media
        env = dict(self.env)
        log = self.home + "/client.log"
        if c == "mpv":
            argv = ["mpv", "--no-config", "--ao=null", "--loop=inf",
                    "--vo=" + ("wlshm" if wayland else "x11"), media + "/clip.webm"]
        elif c == "vlc":
            if wayland:
                env["DISPLAY"] = self.x_display
            argv = ["cvlc", "--intf", "dummy", "--loop", "--aout", "dummy", "--vout", "xcb_x11",
                    media + "/clip.webm"]
        elif c == "firefox":
            profile = own_dir(self.home + "/firefox")
            with open(profile + "/user.js", "w") as f:
                f.write('user_pref("media.autoplay.default", 0);\n')
            if wayland:
                env["MOZ_ENABLE_WAYLAND"] = "1"
            argv = ["firefox-esr", "--no-remote", "--profile", profile,
                    "file://" + media + "/page.html"]
        elif c == "chromium":
            argv = ["chromium", "--no-sandbox", "--no-first-run", "--disable-gpu",
                    "--autoplay-policy=no-user-gesture-required",
                    "--ozone-platform=" + ("wayland" if wayland else "x11"),
                    "--user-data-dir=" + self.home + "/chromium", "file://" + media + "/page.html"]
        elif c == "sdl2":
            if wayland:
                env["SDL_VIDEODRIVER"] = "wayland"
            argv = ["ffplay", "-loglevel", "error", "-loop", "0", "-an", media + "/clip.webm"]
        else:
            raise SystemExit("unknown client " + c)
        self.client_proc = self.start(argv, env, log=log)

    # ---- the measure
    def idle_period(self):
        """Input, then idle well past the watcher's timeout; whether it blanked meanwhile."""
        self.user_input()
        before = self.blankings()
        time.sleep(TIMEOUT[self.watcher] * 1.5 + 10)
        return self.blankings() > before

    def measure(self):
        self.closing = False
        try:
            if not self.setup():
                return "the session did not start"
            if not self.start_watcher():
                return "the watcher did not start"
            self.start_client()
            time.sleep(STARTUP[self.client])
            if self.client_proc.poll() is not None:
                tail = open(self.home + "/client.log").read().strip().splitlines()[-1:]
                return "the client ended at its start: " + " ".join(tail)[:120]
            playing = self.idle_period()
            if self.client_proc.poll() is not None:
                return "the client ended while playing"
            self.stop(self.client_proc)
            stopped = self.idle_period()
            return (("blanked" if playing else "held off") + " while playing, " +
                    ("blanked" if stopped else "did NOT blank") + " after it stopped")
        finally:
            self.closing = True
            self.close()

def make_media():
    media = own_dir(tempfile.mkdtemp(prefix="quorvane-clients-media-"), 0o755)
    # A video with sound: the browsers keep the screen on only for those.
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc=size=160x120:rate=15", "-f", "lavfi", "-i", "sine=frequency=440",
                    "-t", "10", "-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libvorbis",
                    media + "/clip.webm"], check=True)
    with open(media + "/page.html", "w") as f:
        f.write("<!doctype html><video src='clip.webm' autoplay loop></video>")
    for name in os.listdir(media):
        os.chmod(media + "/" + name, 0o644)
    return media

cells = wanted or [f"{d}:{w}:{c}" for d, ws in WATCHERS.items() for w in ws for c in CLIENTS]
media = make_media()

def one(name):
    display, watcher, client = name.split(":")
    missing = [TOOLS[k] for k in (display, watcher, client) if k in TOOLS and not shutil.which(TOOLS[k])]
    if watcher == "quorvane" and not os.access(quorvane, os.X_OK):
        missing.append(quorvane)
    if display == "kwin" and not os.access(fake_input, os.X_OK):
        missing.append(fake_input)
    if missing:
        return name, "not measured: no " + ", ".join(missing)
    started = time.time()
    try:
        result = Cell(display, watcher, client, media).measure()
    except Exception as e:  # a cell that breaks says so; the others go on
        result = f"not measured: {type(e).__name__}: {e}"
    return name, f"{result} ({time.time() - started:.0f} s)"

def short(result):
    if result.startswith("held off while playing, blanked"):
        return "held off"
    if result.startswith("blanked while playing, blanked"):
        return "blanked over it"
    if " while playing, " in result:
        return result.split(" (")[0].replace(" while playing,", ";")
    return "not measured"

results = {}
try:
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for done in concurrent.futures.as_completed([pool.submit(one, c) for c in cells]):
            name, result = done.result()
            results[name] = result
            print(f"{name:32} {result}", flush=True)
finally:
    shutil.rmtree(media, ignore_errors=True)

columns = [c for c in dict.fromkeys(":".join(n.split(":")[:2]) for n in cells)]
rows = [c for c in CLIENTS if any(n.endswith(":" + c) for n in cells)]
print("\n| client | " + " | ".join(columns) + " |")
print("| --- |" + " --- |" * len(columns))
for row in rows:
    print(f"| {row} | " + " | ".join(short(results.get(f"{col}:{row}", "")) for col in columns)
          + " |")
PY
