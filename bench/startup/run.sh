#!/usr/bin/env bash
# Builds quillet with start-up marks and the floor program (in build-bench/),
# then prints the start-up and memory table. Extra arguments go to run.py.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QUILLET_BENCH_BUILD_DIR:-$root/build-bench}"
"$root/scripts/build.sh" "$build" -DQUILLET_STARTUP_TRACE=ON -DQUILLET_BUILD_BENCH=ON -DQUILLET_BUILD_TESTS=OFF
exec /usr/bin/python3 "$root/bench/startup/run.py" --quillet "$build/src/main/quillet" \
  --floor "$build/bench/startup/quillet_bench_floor" "$@"
