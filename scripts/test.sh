#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test: the
# debug build (with the Windows check under Wine and the fuzzers), then the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
