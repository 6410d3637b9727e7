#!/usr/bin/env bash
# `cmake --install` and the Debian package lay out the screen saver where XScreenSaver and
# xsecurelock find it, and the package installs into (and is removed from) a private dpkg root
# without leaving anything behind. Arguments: the build directory.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Installed under a staging directory, as a distribution package would be.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >"$work/install.log"
usr="$work/stage/usr"
[[ -x "$usr/libexec/xscreensaver/quorvane" ]] || fail "no libexec/xscreensaver/quorvane"
[[ -L "$usr/bin/quorvane" ]] || fail "bin/quorvane is not a link"
[[ "$(readlink -f "$usr/bin/quorvane")" == "$(readlink -f "$usr/libexec/xscreensaver/quorvane")" ]] ||
  fail "bin/quorvane points at $(readlink "$usr/bin/quorvane")"
[[ -f "$usr/share/xscreensaver/config/quorvane.xml" ]] || fail "no XScreenSaver settings file"
[[ -x "$usr/libexec/xsecurelock/saver_quorvane" ]] || fail "no xsecurelock saver module"
[[ -f "$usr/share/man/man6/quorvane.6" ]] || fail "no manual page"
grep -q '^\.TH QUORVANE 6 .*Quorvane [0-9]' "$usr/share/man/man6/quorvane.6" ||
  fail "the manual page has no version"
"$usr/bin/quorvane" --version | grep -q '^quorvane ' || fail "bin/quorvane --version"
if command -v xmllint >/dev/null; then
  xmllint --noout "$usr/share/xscreensaver/config/quorvane.xml" || fail "settings file is not XML"
fi
# The saver module runs the installed quorvane, with --root (which reads XSCREENSAVER_WINDOW).
"$usr/libexec/xsecurelock/saver_quorvane" --version | grep -q '^quorvane ' ||
  fail "saver_quorvane does not run quorvane"
grep -q 'quorvane" --root "\$@"' "$usr/libexec/xsecurelock/saver_quorvane" ||
  fail "saver_quorvane does not pass --root"

# The package.
command -v dpkg-deb >/dev/null || { echo "SKIP: no dpkg-deb here; the package is not checked"; exit 0; }
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$work"/package/quorvane_*.deb)
[[ "$(dpkg-deb -f "$deb" Package)" == quorvane ]] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q 'libx11-6' || fail "no dependency on libx11-6"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for path in ./usr/libexec/xscreensaver/quorvane ./usr/bin/quorvane \
    ./usr/share/xscreensaver/config/quorvane.xml ./usr/libexec/xsecurelock/saver_quorvane \
    ./usr/share/man/man6/quorvane.6; do
  grep -qx -- "$path" "$work/contents" || fail "the package lacks $path"
done

# Install and remove it in a dpkg root of its own; the machine's own packages are not touched.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg=(dpkg "--root=$root" --log=/dev/null --force-depends --force-not-root
  --force-script-chrootless)
"${dpkg[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
[[ -x "$root/usr/libexec/xscreensaver/quorvane" ]] || fail "dpkg -i did not install the program"
"${dpkg[@]}" -r quorvane >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
left=$(find "$root" -path "$root/var" -prune -o -mindepth 1 -print)
[[ -z "$left" ]] || fail "dpkg -r left: $left"
echo "PASS"
