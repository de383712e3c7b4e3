#!/usr/bin/env bash
# Checks that the C and C++ files changed since a base revision follow
# .clang-format: check-format.sh [base]. The base defaults to where HEAD left
# origin/main, or else to HEAD~; uncommitted changes count too. Without
# clang-format or git the check is skipped with a word.
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed; formatting not checked" >&2
  exit 0
fi
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "check-format: not a git checkout; formatting not checked" >&2
  exit 0
fi
base=${1:-}
if [ -z "$base" ]; then
  if git rev-parse -q --verify origin/main >/dev/null; then
    base=$(git merge-base HEAD origin/main)
  elif git rev-parse -q --verify HEAD~ >/dev/null; then
    base=HEAD~
  else
    exit 0
  fi
fi
mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' '*.c')
[ ${#files[@]} -eq 0 ] && exit 0
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
