#!/usr/bin/env bash
# Installs what the build needs, builds the program and starts it on the demo
# scenario (src/app/demo_scenario.json: a master and three slaves in one
# simulated market; the master places, moves and cancels orders and trades at
# market on a timeline, and its limit order fills when the price reaches
# it), with a demo user who sets the cards (slaves x1, x2 and x0,5) and starts
# copying (scripts/demo-user.js). The terminals'
# orders and positions, and the program's activations and pauses (its
# diagnostics log), are printed as they happen. With a display the window
# opens there; without one the program runs on a virtual display (Xvfb) for
# VELTRANO_DEMO_SECONDS (default 150) and a screenshot of it is saved every
# 10 s to build/release/screenshots/. Arguments (--tk) go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake --preset release
cmake --build --preset release

# The demo keeps its order links and diagnostics in a folder of its own,
# made afresh for each run (its terminals start afresh too), never in the
# user's data folder.
demo_data="$PWD/build/release/demo-data"
rm -rf "$demo_data"
mkdir -p "$demo_data"
export LOCALAPPDATA="$demo_data"
export VELTRANO_DEMO_LOG="$demo_data/ZorvanePrototype/diagnostics/app_events.log"
export VELTRANO_DEMO_USER="$PWD/scripts/demo-user.js" VELTRANO_DEMO_TRACE=1
if [ -n "${DISPLAY:-}" ]; then
  exec bash scripts/demo-session.sh "$@"
fi
exec scripts/with-xvfb.sh bash scripts/demo-session.sh --headless "$@"
