#!/usr/bin/env bash
# Fails when a catalogue cannot ship: the template po/kavunaruro.pot differs
# from the texts marked in the code (run scripts/update-po.sh), or a
# po/<lang>.po of po/LINGUAS lacks a text of the template, keeps a fuzzy or
# an obsolete entry, has a text the template does not, or fails msgfmt's
# checks (its placeholders differ from the source's, a broken header). Names
# every text at fault.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
faults=0
fault() { echo "check-po: $*" >&2; faults=$((faults + 1)); }

# The texts (context and id) of a catalogue, one entry per line.
texts() { msgcat --no-wrap --no-location --sort-output "$@" | sed -n '/^msg\(ctxt\|id\) /p'; }

scripts/update-po.sh --template "$work/code.pot" || fault "the template could not be made"
if ! diff -u <(texts po/kavunaruro.pot) <(texts "$work/code.pot") >"$work/template.diff"; then
  fault "po/kavunaruro.pot is not the template of the code (- in the file, + in the code); run scripts/update-po.sh"
  sed -n '3,$p' "$work/template.diff" | grep '^[-+]' >&2
fi

while read -r lang; do
  case "$lang" in ''|'#'*) continue ;; esac
  po=po/$lang.po
  [ -f "$po" ] || { fault "$po is missing (listed in po/LINGUAS)"; continue; }
  msgfmt --check --check-format -o /dev/null "$po" 2>"$work/msgfmt.err" ||
    { fault "$po fails msgfmt --check:"; cat "$work/msgfmt.err" >&2; }
  if [ -n "$(msgattrib --only-fuzzy --no-obsolete "$po" 2>/dev/null)" ]; then
    fault "$po has fuzzy entries:"
    msgattrib --only-fuzzy --no-obsolete --no-wrap "$po" | sed -n '/^msgid /p' >&2
  fi
  if [ -n "$(msgattrib --only-obsolete "$po" 2>/dev/null)" ]; then
    fault "$po has obsolete entries (#~), which can go:"
    msgattrib --only-obsolete --no-wrap "$po" | sed -n '/^#~ msgid /p' >&2
  fi
  # Against the template of the code, not the file: a text added to the
  # code counts even before the template was made again.
  msgmerge --quiet --no-fuzzy-matching --no-wrap -o "$work/merged.po" "$po" "$work/code.pot"
  missing=$(msgattrib --untranslated --no-obsolete --no-wrap "$work/merged.po" | sed -n '/^msg\(ctxt\|id\) "[^"]/p')
  [ -z "$missing" ] || { fault "$po lacks translations of:"; echo "$missing" >&2; }
  extra=$(msgattrib --only-obsolete --no-wrap "$work/merged.po" | sed -n '/^#~ msgid /p')
  [ -z "$extra" ] || { fault "$po translates texts the code no longer has:"; echo "$extra" >&2; }
done <po/LINGUAS

[ "$faults" = 0 ] || { echo "check-po: $faults fault(s)" >&2; exit 1; }
echo "check-po: the template and every catalogue of po/LINGUAS are complete"
