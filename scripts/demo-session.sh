#!/usr/bin/env bash
# The demo's session, started by scripts/run.sh once the program is built:
# runs build/release/src/veltrano with the given arguments, printing the new
# lines of the diagnostics log VELTRANO_DEMO_LOG as they come. With --headless first (on a
# virtual display), it also saves a screenshot every 10 s to
# build/release/screenshots/run-NNN.png and ends the program after
# VELTRANO_DEMO_SECONDS (default 150).
set -euo pipefail
cd "$(dirname "$0")/.."
headless=0
if [ "${1:-}" = "--headless" ]; then
  headless=1
  shift
fi
log=${VELTRANO_DEMO_LOG:?the diagnostics log to follow}
mkdir -p "$(dirname "$log")"
touch "$log"
tail -n 0 -F "$log" 2>/dev/null | sed -u 's/^/[diagnóstico] /' &
follower=$!
program=
cleanup() {
  if [ -n "$program" ]; then kill "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; fi
  kill "$follower" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

./build/release/src/veltrano "$@" &
program=$!
if [ "$headless" = 0 ]; then
  wait "$program" || true
  program=
  exit 0
fi

shots=build/release/screenshots
mkdir -p "$shots"
seconds=${VELTRANO_DEMO_SECONDS:-150}
n=0
while [ "$n" -lt $((seconds / 10)) ] && kill -0 "$program" 2>/dev/null; do
  sleep 10
  n=$((n + 1))
  shot=$(printf '%s/run-%03d.png' "$shots" "$((n * 10))")
  if xwd -silent -root | xwdtopnm 2>/dev/null | pnmtopng >"$shot" 2>/dev/null; then
    echo "[captura] $shot"
  fi
done
