#!/usr/bin/env bash
# The translations: po/quorvane.pot holds exactly the strings the files of po/POTFILES mark (it
# is made again from them, as `--target pot` does), and every language of po/LINGUAS has a .po
# with each of those strings translated, none fuzzy, none left over, whose format directives
# (%s) match.
# Arguments: the source tree.
set -euo pipefail
source=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in xgettext msgfmt msgcmp; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (package gettext)"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source"
mapfile -t sources < <(grep -v '^#' po/POTFILES | sed '/^\s*$/d')
xgettext --from-code=UTF-8 --keyword=_ --keyword=N_ --add-comments=Translators: \
  --sort-by-file --output="$work/fresh.pot" "${sources[@]}" 2>"$work/xgettext.log" ||
  fail "xgettext: $(cat "$work/xgettext.log")"
# Compared without the header, whose creation date changes at every run, and the line numbers.
strip() { sed '1,/^$/d' "$1" | grep -v '^#:'; }
diff -u <(strip po/quorvane.pot) <(strip "$work/fresh.pot") >"$work/diff" ||
  fail "po/quorvane.pot is not what the sources mark (cmake --build --preset default --target pot):
$(cat "$work/diff")"
while read -r language; do
  po=po/$language.po
  [[ -f "$po" ]] || fail "po/LINGUAS names $language, and there is no $po"
  stats=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1) || fail "$po: $stats"
  [[ "$stats" =~ ^[0-9]+\ translated\ messages\.$ ]] || fail "$po: $stats"
  msgcmp --use-untranslated "$po" po/quorvane.pot 2>"$work/cmp" || fail "$po: $(cat "$work/cmp")"
  extra=$(msgcomm --less-than=2 --no-location --no-wrap -u "$po" po/quorvane.pot 2>/dev/null |
    grep -c '^msgid "[^"]' || true)
  [[ "$extra" -eq 0 ]] || fail "$po translates $extra strings the sources no longer have"
done < <(grep -v '^#' po/LINGUAS | sed '/^\s*$/d')
echo "PASS: po/quorvane.pot matches the sources; $(grep -v '^#' po/LINGUAS | tr '\n' ' ')are complete"
