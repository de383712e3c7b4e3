#!/usr/bin/env bash
# Builds KavunaRuro (installing what is missing) and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_TESTS=OFF >/dev/null
cmake --build build/release --target kavunaruro
exec build/release/kavunaruro "$@"
