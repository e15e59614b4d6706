#!/bin/sh
# Runs a command on a virtual X display of its own (Xvfb, 1600x1000, 24-bit
# colour), so that tests of the desktop window run headless and never
# share a display. Keys a test presses are never auto-repeated, however
# long a loaded machine takes between press and release. The server picks a free display number itself
# (-displayfd) and ends with the command. With VELTRANO_FONTCONFIG set, that
# fontconfig file maps the window's Windows font names to installed fonts.
set -eu

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-xvfb.sh: Xvfb not found (install the Debian package xvfb)" >&2
  exit 1
fi

work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -ardelay 60000 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

tries=0
while [ ! -s "$work/display" ]; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "with-xvfb.sh: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done

DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
if [ -n "${VELTRANO_FONTCONFIG:-}" ]; then
  FONTCONFIG_FILE=$VELTRANO_FONTCONFIG
  export FONTCONFIG_FILE
fi
status=0
"$@" || status=$?
exit "$status"
