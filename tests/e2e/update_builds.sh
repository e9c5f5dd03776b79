#!/usr/bin/env bash
# Builds the automation variant that the update tests need, in one folder:
# its update endpoint is the tests' loopback HTTPS server and its public key the
# test key of tests/fixtures/update. First a copy that reports 0.5.0 (kept as
# quillet-next, the package the tests serve), then the real version, so that
# the folder ends as a normal automation build.
# Usage: tests/e2e/update_builds.sh <build-dir> [extra cmake arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
shift
settings=(-DQUILLET_AUTOMATION=ON
  -DQUILLET_UPDATE_ENDPOINT=https://127.0.0.1:47831/latest.json
  -DQUILLET_UPDATE_PUBKEY="$(base64 -w0 "$root/tests/fixtures/update/test.pub")")
"$root/scripts/build.sh" "$build" "${settings[@]}" "$@" \
  -DCMAKE_PROJECT_INCLUDE="$root/tests/e2e/next_version.cmake"
cp "$build/src/main/quillet-host" "$build/quillet-next"
"$root/scripts/build.sh" "$build" "${settings[@]}" "$@" -UCMAKE_PROJECT_INCLUDE
