#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test: the
# debug build (with the Windows check under Wine, the fuzzers, the page in
# Chromium and the WebKitGTK window), then the tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, but for the browser ones
# (their allocations are mostly WebKit's and Chromium's, not ours).
# Compiles go through a compiler cache, and the Windows libraries are kept,
# outside the clone (in $VELTRANO_CACHE_DIR, by default ~/.cache/veltrano), so
# that the next clone on this machine builds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
# The browser tests' npm packages, as tests/browser/package-lock.json pins them.
(cd tests/browser && npm ci --prefer-offline --no-audit --no-fund && cp package-lock.json node_modules/.veltrano-lock.json)
cmake --preset debug -DVELTRANO_BUILD_CACHE=ON
cmake --build --preset debug
ctest --preset debug
cmake --preset asan -DVELTRANO_BUILD_CACHE=ON
cmake --build --preset asan
ctest --preset asan -LE browser
