#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the non-test code, using the compile
# database of a build: check-tidy.sh [build dir], build/gcc by default.
# Fails on any finding, and when clang-tidy is missing.
#
# The tests are left out: their fixtures share services through static
# members and they declare environ, which the global-variable check would
# all flag, and with GoogleTest's headers they are the slowest half to parse.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/gcc}
tidy=""
runner=""
for v in "" -14 -15 -16 -17 -18 -19; do
  if command -v "clang-tidy$v" >/dev/null 2>&1 && command -v "run-clang-tidy$v" >/dev/null 2>&1; then
    tidy=clang-tidy$v
    runner=run-clang-tidy$v
    break
  fi
done
if [ -z "$runner" ]; then
  echo "check-tidy: clang-tidy and run-clang-tidy are not installed (scripts/deps.sh test)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: $build/compile_commands.json is missing; configure $build with cmake first" >&2
  exit 1
fi
# The files of the layers and the tools, as the compile database names them.
files="^$PWD/(base|services|engine|artwork|app|selftest|linux|entry|tools)/"
# run-clang-tidy's exit status says whether any file had a finding (all are
# errors through WarningsAsErrors); its output, colours taken out, says which.
status=0
"$runner" -clang-tidy-binary "$(command -v "$tidy")" -p "$build" -j "$(nproc)" -quiet "$files" \
  2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$build/clang-tidy.log" || status=$?
if [ "$status" != 0 ]; then
  grep -E -A3 '(error|warning): ' "$build/clang-tidy.log" >&2 || cat "$build/clang-tidy.log" >&2
  echo "check-tidy: clang-tidy found the faults above (all output: $build/clang-tidy.log)" >&2
  exit 1
fi
echo "check-tidy: no findings"
