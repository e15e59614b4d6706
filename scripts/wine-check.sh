#!/usr/bin/env bash
# Runs a Windows check program (wine_check unless named) under Wine,
# headless (null display driver), in a prefix under the given build folder.
# The verdict rests on the check's closing summary line as well as its exit
# status: Wine has been seen ending a process with an odd status after it
# had finished.
set -uo pipefail
build_dir=$(cd "$1" && pwd)
program="$build_dir/tests/windows/${2:-wine_check}.exe"
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

bash "$(dirname "$0")/wine-prefix.sh" "$WINEPREFIX" null || exit 1

output=$(wine "$program" 2>&1)
status=$?
wineserver -k >/dev/null 2>&1 || true
printf '%s\n' "$output" | tr -d '\r'

summary=$(printf '%s\n' "$output" | tr -d '\r' | grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' | tail -n 1)
if [ -z "$summary" ]; then
  echo "wine-check: no summary line (exit status $status)"
  exit 1
fi
read -r n_passed _ n_failed _ _ <<<"$summary"
if [ "$n_failed" -ne 0 ] || [ "$n_passed" -eq 0 ]; then
  echo "wine-check: $summary"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "wine-check: exit status $status after a clean summary; judged by the summary"
fi
echo "wine-check: $summary"
