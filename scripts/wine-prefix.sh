#!/usr/bin/env bash
# Makes a Wine prefix once: wine-prefix.sh <prefix> <null|x11>. "null" is
# the headless display driver; "x11" draws on $DISPLAY. Later calls with a
# made prefix do nothing.
set -uo pipefail
export WINEPREFIX=$1
driver=$2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/.display-$driver" ] && exit 0
wine wineboot --init >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
wineserver -w
if [ "$driver" = null ]; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || { echo "wine reg add failed"; exit 1; }
  wineserver -w
fi
touch "$WINEPREFIX/.display-$driver"
