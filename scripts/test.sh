#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit tests
# (ctest), the UI's tests and lint, then the end-to-end suite against the real
# executable under Xvfb, driven through WebKitWebDriver; then the Windows
# build (mingw-w64) with its tests under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLET_BUILD_DIR:-$root/build}"
e2e_build="${QUILLET_E2E_BUILD_DIR:-$root/build-automation}"
export QUILLET_JOBS="${QUILLET_JOBS:-$(nproc)}"

win_build="${QUILLET_WINDOWS_BUILD_DIR:-$root/build-windows}"

# Each step's heading, and how long the previous one took.
step_name=""
step_start=$SECONDS
timing() {
  [[ -n "$step_name" ]] && printf -- '-- %s: %d s\n' "$step_name" $((SECONDS - step_start))
  return 0
}
step() {
  timing
  step_name="$*"
  step_start=$SECONDS
  printf '\n== %s\n' "$*"
}
trap timing EXIT

step "set-up"
"$root/scripts/setup.sh"

step "build"
"$root/scripts/build.sh" "$build"

step "unit tests (ctest)"
# Some tests talk to a real X server: they get a private Xvfb and session bus.
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --test-dir "$build" --output-on-failure </dev/null

step "UI tests and lint"
(cd "$root/ui" && npm test --silent </dev/null && npm run --silent lint </dev/null)

if [[ -f "$root/ui/e2e/vitest.config.ts" ]]; then
  step "UI browser tests (chromium over the built page)"
  (cd "$root/ui" && npm run --silent build </dev/null && npx vitest run --config e2e/vitest.config.ts </dev/null)
fi

step "build of the automation variant"
# Drivable by WebKitWebDriver, and talking to a loopback stand-in for the
# OpenAI API (see tests/e2e/README.md).
# Its update endpoint and key are the update tests' loopback server and test
# key; update_builds.sh also keeps a copy built as a newer version.
"$root/tests/e2e/update_builds.sh" "$e2e_build" -DQUILLET_BUILD_TESTS=OFF \
  -DQUILLET_OPENAI_BASE_URL="http://127.0.0.1:${QUILLET_E2E_OPENAI_PORT:-18765}"

step "end-to-end tests"
PYTHONDONTWRITEBYTECODE=1 QUILLET_E2E_BINARY="$e2e_build/src/main/quillet" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/e2e" </dev/null

step "Windows build (mingw-w64; dependencies cached in ~/.cache/quillet-win-deps)"
"$root/scripts/build-windows.sh" "$win_build"

step "Windows tests under Wine (ctest)"
# The clipboard tests talk to X through Wine: a private Xvfb. The Wine
# prefix lives in the build folder, made once.
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --test-dir "$win_build" --output-on-failure </dev/null

step "Windows end-to-end: the headless test host and Wine's notepad"
PYTHONDONTWRITEBYTECODE=1 QUILLET_WINDOWS_BUILD_DIR="$win_build" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/wine" </dev/null
