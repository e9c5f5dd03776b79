#!/usr/bin/env bash
# The road's figures in one table (see bench/road/road.py): builds quillet with
# start-up marks (build-bench/, as bench/startup does) and the automation
# variant that the end-to-end tests use (build-automation/), then measures
# both beside their floors under a private Xvfb. Takes a few minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_build="${QUILLET_BENCH_BUILD_DIR:-$root/build-bench}"
e2e_build="${QUILLET_E2E_BUILD_DIR:-$root/build-automation}"
port="${QUILLET_E2E_OPENAI_PORT:-18765}"

"$root/scripts/build.sh" "$bench_build" -DQUILLET_STARTUP_TRACE=ON -DQUILLET_BUILD_BENCH=ON -DQUILLET_BUILD_TESTS=OFF
"$root/scripts/build.sh" "$e2e_build" -DQUILLET_AUTOMATION=ON -DQUILLET_BUILD_TESTS=OFF \
  -DQUILLET_OPENAI_BASE_URL="http://127.0.0.1:$port"
# The round trip's floor: a bare reply handler, built beside the others.
c++ -O2 -std=c++20 "$root/bench/road/rtt_floor.cpp" -o "$bench_build/rtt_floor" \
  $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

exec /usr/bin/python3 "$root/bench/road/road.py" \
  --trace-build "$bench_build/src/main/quillet" \
  --floor "$bench_build/bench/startup/quillet_bench_floor" \
  --rtt-floor "$bench_build/rtt_floor" \
  --automation "$e2e_build/src/main/quillet" --port "$port" \
  --ui-dist "$e2e_build/src/assets/ui-dist" "$@"
