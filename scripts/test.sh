#!/usr/bin/env bash
# Installs what is missing, checks the formatting of every C and C++ file and
# that every catalogue of po/ is complete,
# then builds and runs every test twice: with GCC (warnings as errors, then
# clang-tidy on its compile database) and with Clang under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
scripts/check-format.sh
scripts/check-po.sh
jobs=$(nproc)

cmake -S . -B build/gcc -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DKR_WERROR=ON
cmake --build build/gcc -j "$jobs"
scripts/check-tidy.sh build/gcc
ctest --test-dir build/gcc --output-on-failure -j "$jobs"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKR_WERROR=ON -DKR_SANITIZE=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
