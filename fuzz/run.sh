#!/bin/sh
# Builds the fuzz targets with clang and runs the update parsers' target for a
# while (default 60 s), starting from seeds made of the test fixtures.
# Usage: fuzz/run.sh [seconds] [build folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
build=${2:-$here/../build-fuzz}
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2

seeds=$build/seeds
corpus=$build/corpus
mkdir -p "$seeds" "$corpus"
fixtures=$here/../tests/fixtures/update
# Seed files: the selector byte, then a well-formed input for that parser.
{ printf '\000'; cat "$here/seeds/latest.json"; } >"$seeds/manifest"
{ printf '\001'; cat "$fixtures/package.bin.minisig"; } >"$seeds/signature"
{ printf '\001'; cat "$fixtures/package.bin.legacy.minisig"; } >"$seeds/legacy-signature"
{ printf '\002'; cat "$fixtures/test.pub"; } >"$seeds/public-key"
{ printf '\003'; base64 -w0 "$fixtures/package.bin.minisig"; } >"$seeds/signature-base64"
{ printf '\004'; printf '1.0.0-rc.10.4.1+b'; } >"$seeds/versions"

"$build/update_parsers_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$corpus" "$seeds"
