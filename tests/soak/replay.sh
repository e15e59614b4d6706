#!/bin/sh
# Runs one soak seed that crosses a night twice: both runs must end the same
# way (exit status) with the same digest of their event logs.
set -eu
soak=$1
run() {
  "$soak" --seed 5 --actions 160 --day-actions 60-90 --mix full --quiet >"$2" 2>&1 || echo "status $?" >>"$2"
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run "$soak" "$out/first"
run "$soak" "$out/second"
first=$(grep '^digest:' "$out/first"; grep '^status' "$out/first" || true)
second=$(grep '^digest:' "$out/second"; grep '^status' "$out/second" || true)
echo "first:  $first"
echo "second: $second"
[ -n "$first" ] && [ "$first" = "$second" ]
