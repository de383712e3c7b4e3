#!/usr/bin/env bash
# The rooms of linux/ hold: the check passes on the project's own tree, and
# on a small tree it fails for each kind of wrong include, naming the file
# and the include.
#   linux_rooms_test.sh <project source dir>
set -u
source_dir=$1
check=$source_dir/cmake/linux_rooms.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

run() { cmake -DKR_SOURCE_DIR="$1" -P "$check" 2>&1; }

expect_pass() {
  local what=$1 tree=$2 out
  if ! out=$(run "$tree"); then
    echo "FAIL: $what: the check refused it:"; echo "$out"; failures=$((failures + 1))
  fi
}

# A tree with one room file that includes `include`, from room `room`.
expect_refused() {
  local what=$1 room=$2 include=$3 message=$4 tree=$work/$RANDOM out
  mkdir -p "$tree/linux/os" "$tree/linux/bus" "$tree/linux/$room"
  printf '#include "linux/os/event_loop.h"\n' >"$tree/linux/bus/fine.cpp"
  printf '#include <cstdint>\n\n#include "%s"\n' "$include" >"$tree/linux/$room/wrong.cpp"
  if out=$(run "$tree"); then
    echo "FAIL: $what: the check let it pass"; failures=$((failures + 1)); return
  fi
  if ! grep -qF "linux/$room/wrong.cpp includes \"$include\"" <<<"$out" ||
     ! grep -qF "$message" <<<"$out"; then
    echo "FAIL: $what: the message does not name the file, the include and the rule:"
    echo "$out"; failures=$((failures + 1))
  fi
}

expect_pass "the project's tree" "$source_dir"

mkdir -p "$work/fine/linux/control" "$work/fine/linux/os"
printf '#include "linux/inhibit/mechanisms.h"\n#include "base/log.h"\n' >"$work/fine/linux/control/a.cpp"
printf '#include "linux/control/b.h"\n' >"$work/fine/linux/control/b.cpp"
printf '#include "linux/os/event_loop.h"\n#include "linux/bus/bus.h"\n' >"$work/fine/linux/app.cpp"
expect_pass "includes down the table, within a room, and the wiring's" "$work/fine"

expect_refused "the bus room including the tray" bus "linux/tray/status_item.h" \
  "the bus room may include os"
expect_refused "the lowest room including the bus" os "linux/bus/bus.h" \
  "the os room may include no other room"
expect_refused "a watcher including the control interface" watch "linux/control/interface.h" \
  "the watch room may include bus, x11, os"
expect_refused "a room including the wiring" tray "linux/app.h" "never linux/app.h"
expect_refused "a room reaching another by a relative path" tray "../control/hold_client.h" \
  "as linux/<room>/<file>.h"

mkdir -p "$work/stray/linux/extras"
if out=$(run "$work/stray") || ! grep -qF "linux/extras/ is no room of the table" <<<"$out"; then
  echo "FAIL: a folder that is no room was not refused:"; echo "$out"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "linux rooms: every case held"
exit $((failures != 0))
