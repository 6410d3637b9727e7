#!/usr/bin/env bash
# `cmake --install` and the Debian package lay out the screen saver where XScreenSaver and
# xsecurelock find it, and the package's programs are stripped and hardened (dpkg_install_test.sh
# installs it).
# Arguments: the build directory, and the directory build_package.sh wrote (none: layout only).
set -euo pipefail
build=$1
debs=${2:-}
source=$(cd "$(dirname "$0")/../.." && pwd)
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
for page in man6/quorvane.6 man1/quorvane-settings.1; do
  [[ -f "$usr/share/man/$page" ]] || fail "no manual page $page"
  grep -q '^\.TH [A-Z\\-]* [16] .*Quorvane [0-9]' "$usr/share/man/$page" ||
    fail "the manual page $page has no version"
done
[[ -x "$usr/bin/quorvane-settings" ]] || fail "no bin/quorvane-settings"
# The settings app's translations, one per language of po/LINGUAS.
while read -r language; do
  mo=$usr/share/locale/$language/LC_MESSAGES/quorvane.mo
  [[ -f "$mo" ]] || fail "no translation $mo"
done < <(grep -v '^#' "$source/po/LINGUAS" | sed '/^\s*$/d')
# The idle watcher's starters: the unit runs the installed program, and neither is enabled.
unit="$usr/lib/systemd/user/quorvane.service"
[[ -f "$unit" ]] || fail "no systemd user unit"
grep -qx "ExecStart=/usr/bin/quorvane --idle" "$unit" || fail "the unit runs $(grep ExecStart "$unit")"
for line in PartOf=graphical-session.target After=graphical-session.target Restart=on-failure \
    WantedBy=graphical-session.target; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
[[ -f "$usr/share/quorvane/autostart/quorvane-idle.desktop" ]] || fail "no autostart entry"
[[ ! -e "$work/stage/etc/xdg/autostart" ]] || fail "an autostart entry is enabled for every user"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$usr/share/quorvane/autostart/quorvane-idle.desktop" ||
    fail "the autostart entry does not validate"
fi
# KWin lists its windows (--not-when-fullscreen) to the program this hidden entry names.
kwin_entry="$usr/share/applications/quorvane-idle-kwin.desktop"
grep -qx "Exec=/usr/bin/quorvane --idle" "$kwin_entry" || fail "the KWin entry runs $(grep Exec "$kwin_entry")"
grep -qx "X-KDE-Wayland-Interfaces=org_kde_plasma_window_management" "$kwin_entry" ||
  fail "the KWin entry asks for no window list"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$kwin_entry" || fail "the KWin entry does not validate"
fi
[[ -f "$usr/share/applications/quorvane-settings.desktop" ]] || fail "no .desktop file"
grep -q '^Name\[de\]=' "$usr/share/applications/quorvane-settings.desktop" ||
  fail "the menu entry is not translated"
grep -q '<url type="homepage">https://' "$usr/share/metainfo/org.quorvane.Quorvane.Settings.metainfo.xml" ||
  fail "no AppStream file with the home page filled in"
for command in quorvane quorvane-settings; do
  # bash-completion loads the file named after the command, which must define its completion.
  bash -c "source '$usr/share/bash-completion/completions/$command' && complete -p $command" \
    >/dev/null 2>&1 || fail "no bash completion for $command"
done
[[ "$(readlink "$usr/share/bash-completion/completions/quorvane-settings")" == quorvane ]] ||
  fail "the bash completion of quorvane-settings is not a link to quorvane's"
grep -q '^#compdef quorvane quorvane-settings' "$usr/share/zsh/vendor-completions/_quorvane" ||
  fail "no zsh completion"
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
if [[ -z "$debs" ]]; then
  echo "PASS (the layout; the package is checked in the plain build)"
  exit 0
fi
deb=$(ls "$debs"/quorvane_[0-9]*.deb 2>/dev/null || true)
if [[ -z "$deb" ]]; then
  [[ -f "$debs/skipped" ]] && { echo "SKIP: the package was not built"; exit 0; }
  fail "no package in $debs (package_build)"
fi
[[ "$(dpkg-deb -f "$deb" Package)" == quorvane ]] || fail "package name"
project_version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[[ "$(dpkg-deb -f "$deb" Version)" == "$project_version" ]] ||
  fail "the package is $(dpkg-deb -f "$deb" Version), the project $project_version (debian/changelog)"
# Each field read once: grep -q ending a pipe early would fail it under pipefail.
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libx11-6' <<<"$depends" || fail "no dependency on libx11-6"
description=$(dpkg-deb -f "$deb" Description)
for word in X11 Wayland wallpaper XScreenSaver xsecurelock; do
  grep -qw "$word" <<<"$description" || fail "the package's Description does not name $word"
done
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$source/debian/control")
# What building needs, the source package declares (build-essential it may assume).
for pkg in $(grep -v '^\s*#' "$source/scripts/packages-run.txt" | grep -vx 'build-essential'); do
  grep -qw -- "$pkg" <<<"$build_depends" || fail "debian/control's Build-Depends lacks $pkg"
done
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for path in ./usr/libexec/xscreensaver/quorvane ./usr/bin/quorvane ./usr/bin/quorvane-settings \
    ./usr/share/xscreensaver/config/quorvane.xml ./usr/libexec/xsecurelock/saver_quorvane \
    ./usr/share/applications/quorvane-settings.desktop ./usr/share/man/man6/quorvane.6.gz \
    ./usr/share/man/man1/quorvane-settings.1.gz ./usr/share/doc/quorvane/copyright \
    ./usr/share/metainfo/org.quorvane.Quorvane.Settings.metainfo.xml \
    ./usr/share/bash-completion/completions/quorvane \
    ./usr/share/bash-completion/completions/quorvane-settings \
    ./usr/share/zsh/vendor-completions/_quorvane \
    ./usr/lib/systemd/user/quorvane.service ./usr/share/quorvane/autostart/quorvane-idle.desktop \
    ./usr/share/applications/quorvane-idle-kwin.desktop \
    ./usr/share/doc/quorvane/changelog.gz ./usr/share/locale/de/LC_MESSAGES/quorvane.mo; do
  grep -qx -- "$path" "$work/contents" || fail "the package lacks $path"
done
# The README's install table names every file the package installs.
while read -r path; do
  path=${path#.}
  [[ "$path" == /usr/share/doc/* ]] && continue
  grep -qF -- "\`${path%.gz}\`" "$source/README.md" || fail "the README's install table lacks $path"
done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}')
dpkg-deb -x "$deb" "$work/unpacked"
grep -q '^License: Expat' "$work/unpacked/usr/share/doc/quorvane/copyright" ||
  fail "the copyright file names no licence"
# Stripped, and built with Debian's hardening flags: relro and bind now, the stack protector and
# the fortified functions.
for program in usr/libexec/xscreensaver/quorvane usr/bin/quorvane-settings; do
  elf="$work/unpacked/$program"
  # Read once: grep -q ending a pipe early would fail it under pipefail.
  sections=$(readelf -SW "$elf") segments=$(readelf -lW "$elf") dynamic=$(readelf -dW "$elf")
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q '\.symtab\|\.debug_' <<<"$sections" && fail "$program is not stripped"
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no relro"
  grep -q 'BIND_NOW\|FLAGS.*NOW' <<<"$dynamic" || fail "$program is not bound now"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$program has no fortified calls"
done

echo "PASS"
