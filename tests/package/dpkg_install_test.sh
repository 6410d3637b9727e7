#!/usr/bin/env bash
# The Debian package installed for real (dpkg -i, its maintainer scripts run, as `apt install`
# does) enables the idle watcher for no one; a user manager sees the unit, disabled, and the
# user's own enable and disable work; remove and purge leave nothing in /etc or /var/lib/systemd.
# It runs in a mount namespace of its own where /etc, /usr, /var and /home are overlays whose
# changes go to a tmpfs, so the machine's files and package database stay as they were whatever
# happens; only the cgroups it delegates to the user manager are real, and it removes them.
# Arguments: the directory build_package.sh wrote.
set -euo pipefail
debs=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
# What the machine lacks skips the test, except under CI, which must have it.
require() {
  [[ "${CI:-}" == true ]] && fail "$1 (required under CI=true)"
  echo "SKIP: $1"
  exit 0
}

[[ -f "$debs/skipped" ]] && require "the package was not built"
deb=$(ls "$debs"/quorvane_[0-9]*.deb 2>/dev/null || true)
[[ -n "$deb" ]] || fail "no package in $debs (package_build)"
deb=$(readlink -f "$deb")

if [[ "${QUORVANE_DPKG_NAMESPACE:-}" != 1 ]]; then
  [[ "$(id -u)" -eq 0 ]] || require "a real dpkg -i and a user manager need root"
  unshare --mount --propagation private true 2>/dev/null || require "no mount namespace here"
  exec unshare --mount --propagation private env QUORVANE_DPKG_NAMESPACE=1 bash "$0" "$@"
fi

scratch=$(mktemp -d)
mount -t tmpfs tmpfs "$scratch"
for dir in etc usr var home; do
  mkdir -p "$scratch/$dir/up" "$scratch/$dir/work"
  mount -t overlay overlay \
    -o "lowerdir=/$dir,upperdir=$scratch/$dir/up,workdir=$scratch/$dir/work" "/$dir"
done
# What tells systemctl and the manager that the system booted with systemd (none is PID 1 here).
mkdir -p /run/systemd /run/user
mount -t tmpfs -o mode=755 tmpfs /run/systemd
mount -t tmpfs -o mode=755 tmpfs /run/user
mkdir /run/systemd/system

cgroups=()
manager=
cleanup() {
  [[ -n "$manager" ]] && kill "$manager" 2>/dev/null && wait "$manager" 2>/dev/null || true
  local cgroup
  for cgroup in "${cgroups[@]}"; do
    [[ -d "$cgroup" ]] || continue
    for _ in $(seq 100); do
      find "$cgroup" -name cgroup.procs -exec cat {} + 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
      find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
      [[ -d "$cgroup" ]] || break
      sleep 0.1
    done
  done
}
trap cleanup EXIT

# Whatever under /etc and /var/lib/systemd names the package (the user's home is not there).
traces() { find /etc /var/lib/systemd -name '*quorvane*' 2>/dev/null | sort; }
[[ -z "$(traces)" ]] || fail "quorvane was installed before the test: $(traces)"

dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i"; }
[[ -x /usr/bin/quorvane && -f /usr/lib/systemd/user/quorvane.service ]] ||
  fail "dpkg -i did not install the program and its unit"
[[ -z "$(traces)" ]] || fail "installing enabled something: $(traces)"
state=$(systemctl --global is-enabled quorvane.service 2>&1 || true)
[[ "$state" == disabled ]] || fail "for every user the unit is '$state', not disabled"

# A user of the machine, logged in: a user manager of their own in cgroups delegated to them.
useradd --create-home --home-dir /home/quorvane-pkg --shell /bin/sh quorvane-pkg
uid=$(id -u quorvane-pkg) gid=$(id -g quorvane-pkg)
runtime=/run/user/$uid
install -d -m 700 -o "$uid" -g "$gid" "$runtime"
if [[ "$(stat -f -c %T /sys/fs/cgroup/unified 2>/dev/null)" == cgroup2fs ]]; then
  hierarchies=("/sys/fs/cgroup/unified:0::" "/sys/fs/cgroup/systemd:[0-9]*:name=systemd:")
elif [[ "$(stat -f -c %T /sys/fs/cgroup)" == cgroup2fs ]]; then
  hierarchies=("/sys/fs/cgroup:0::")
else
  require "no cgroup2 hierarchy for the user manager"
fi
for hierarchy in "${hierarchies[@]}"; do
  mountpoint=${hierarchy%%:*}
  own=$(sed -n "s/^${hierarchy#*:}//p" /proc/self/cgroup)
  cgroup=$mountpoint${own%/}/quorvane-pkg-$$
  mkdir "$cgroup" || require "no cgroup to delegate under $mountpoint"
  cgroups+=("$cgroup")
  chown -R "$uid:$gid" "$cgroup"
done
as_user() {
  setpriv --reuid="$uid" --regid="$gid" --init-groups env -i HOME=/home/quorvane-pkg \
    XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin "$@"
}
(
  for cgroup in "${cgroups[@]}"; do echo "$BASHPID" >"$cgroup/cgroup.procs"; done
  exec setpriv --reuid="$uid" --regid="$gid" --init-groups env -i HOME=/home/quorvane-pkg \
    XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin /lib/systemd/systemd --user
) >"$scratch/manager.log" 2>&1 &
manager=$!
running=
for _ in $(seq 600); do
  running=$(as_user systemctl --user is-system-running 2>/dev/null || true)
  [[ "$running" == running || "$running" == degraded ]] && break
  kill -0 "$manager" 2>/dev/null || { cat "$scratch/manager.log" >&2; fail "systemd --user ended"; }
  sleep 0.1
done
[[ "$running" == running || "$running" == degraded ]] ||
  { cat "$scratch/manager.log" >&2; fail "the user manager is '$running'"; }

userctl() { as_user systemctl --user "$@" 2>&1; }
state=$(userctl is-enabled quorvane.service || true)
[[ "$state" == disabled ]] || fail "for a new user the unit is '$state', not disabled"
state=$(userctl is-active quorvane.service || true)
[[ "$state" == inactive ]] || fail "the watcher is '$state' at login, not inactive"
wants=/home/quorvane-pkg/.config/systemd/user/graphical-session.target.wants/quorvane.service
userctl enable quorvane.service >/dev/null || fail "systemctl --user enable"
[[ "$(userctl is-enabled quorvane.service)" == enabled && -L "$wants" ]] ||
  fail "enable did not enable the unit for the user"
[[ -z "$(traces)" ]] || fail "the user's enable reached the system: $(traces)"
userctl disable quorvane.service >/dev/null || fail "systemctl --user disable"
state=$(userctl is-enabled quorvane.service || true)
[[ "$state" == disabled && ! -e "$wants" ]] || fail "after disable the unit is '$state'"
userctl enable quorvane.service >/dev/null || fail "systemctl --user enable, again"

dpkg -r quorvane >>"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -r"; }
[[ ! -e /usr/lib/systemd/user/quorvane.service ]] || fail "dpkg -r left the unit"
[[ -z "$(traces)" ]] || fail "dpkg -r left: $(traces)"
dpkg -P quorvane >>"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -P"; }
[[ -z "$(traces)" ]] || fail "dpkg -P left: $(traces)"
dpkg -s quorvane >/dev/null 2>&1 && fail "dpkg still knows quorvane after the purge"
echo "PASS: dpkg -i enabled nothing; the user's enable and disable work; remove and purge left nothing"
