#!/usr/bin/env bash
# Brings the catalogues up to date with the texts marked in the code
# (base/translation.h: tr, trc, trn, marked) and in the desktop file and the
# AppStream metadata: writes po/kavunaruro.pot with xgettext, then merges it
# into every po/<lang>.po of po/LINGUAS. New texts arrive untranslated, texts
# gone from the code become obsolete (#~): translate the first, delete the
# others, and scripts/check-po.sh (a test of the suite) passes again.
#
#   scripts/update-po.sh                 template and catalogues
#   scripts/update-po.sh --template FILE only the template, written to FILE
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
template=po/kavunaruro.pot
merge=1
if [ "${1:-}" = --template ]; then
  template=$2
  merge=0
fi

# Every source file of the program, in a fixed order so the template is the
# same on every machine.
mapfile -t sources < <(find app artwork base engine entry linux painting selftest services tools \
  \( -name '*.cpp' -o -name '*.h' \) -print | LC_ALL=C sort)

common=(--from-code=UTF-8 --package-name=kavunaruro --msgid-bugs-address=dev@kavunaruro.org
        --add-comments=TRANSLATORS: --add-location=file --no-wrap)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xgettext "${common[@]}" --language=C++ --keyword= --keyword=tr --keyword=trc:1c,2 \
  --keyword=trn:1,2 --keyword=marked --flag=trf:1:c-format -o "$work/code.pot" "${sources[@]}"
xgettext "${common[@]}" --language=Desktop -o "$work/desktop.pot" \
  data/org.kavunaruro.KavunaRuro.desktop.in
xgettext "${common[@]}" --its=po/metainfo.its -o "$work/metainfo.pot" \
  data/org.kavunaruro.KavunaRuro.metainfo.xml.in
# One header, without the moment it was made, so that an unchanged template
# stays byte for byte the same.
msgcat --no-wrap --use-first "$work/code.pot" "$work/desktop.pot" "$work/metainfo.pot" |
  sed -e '/^"POT-Creation-Date:/d' \
      -e 's/^"Content-Type: text\/plain; charset=CHARSET\\n"$/"Content-Type: text\/plain; charset=UTF-8\\n"/' \
      >"$work/all.pot"
mv "$work/all.pot" "$template"
[ "$merge" = 1 ] || exit 0

while read -r lang; do
  case "$lang" in ''|'#'*) continue ;; esac
  msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-wrap --add-location=file \
    "po/$lang.po" "$template"
done <po/LINGUAS
