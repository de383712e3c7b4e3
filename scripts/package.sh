#!/usr/bin/env bash
# Builds a release of KavunaRuro and its Debian package, checks the package
# with lintian, desktop-file-validate and appstreamcli, and prints the .deb's
# path as the last line.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh package
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_TESTS=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/kavunaruro_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kavunaruro_*.deb)

desktop-file-validate "$build/org.kavunaruro.KavunaRuro.desktop"
appstreamcli validate --no-net --pedantic "$build/org.kavunaruro.KavunaRuro.metainfo.xml" >&2 ||
  appstreamcli validate --no-net "$build/org.kavunaruro.KavunaRuro.metainfo.xml"
# lintian exits non-zero on errors; warnings and notes are shown but pass.
lintian --fail-on error "$deb" >&2
realpath "$deb"
