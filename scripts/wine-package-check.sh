#!/usr/bin/env bash
# The installed Windows program's self-test under Wine (headless):
# wine-package-check.sh <windows build folder> <installed folder>. A build
# without the WebView2 SDK has no web component, so "veltrano.exe
# --package-check" must end with status 1 naming that component and nothing
# else; every other thing the self-test requires must be in place.
set -uo pipefail
build_dir=$(cd "$1" && pwd)
installed=$(cd "$2" && pwd)
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
bash "$(dirname "$0")/wine-prefix.sh" "$WINEPREFIX" null || exit 1

passed=0
failed=0
check() {
  if [ "$1" = 0 ]; then
    echo "PASS: $2"
    passed=$((passed + 1))
  else
    echo "FAIL: $2${3:+ -- $3}"
    failed=$((failed + 1))
  fi
}

errors=$(wine "$installed/veltrano.exe" --package-check 2>&1 >/dev/null)
status=$?
errors=$(printf '%s' "$errors" | tr -d '\r')
wineserver -k >/dev/null 2>&1 || true
check "$([ "$status" = 1 ] && echo 0 || echo 1)" "--package-check ends with status 1" "status $status"
lines=$(printf '%s\n' "$errors" | grep -c .)
check "$([ "$lines" = 1 ] && printf '%s' "$errors" | grep -q 'WebView2' && echo 0 || echo 1)" \
  "its one line names only the absent web component" "$errors"

# What the self-test goes on to require once the web component is there,
# where the installed program looks for it.
for file in web_ui/index.html assets/Veltrano.ico assets/Veltrano.png; do
  check "$([ -f "$installed/$file" ] && echo 0 || echo 1)" "$file is installed beside the program"
done
# The desktop window's libraries: Tcl/Tk's DLLs and script libraries.
for file in tcl86.dll tk86.dll lib/tcl8.6/init.tcl lib/tk8.6/tk.tcl lib/tk8.6/ttk/ttk.tcl; do
  check "$([ -f "$installed/$file" ] && echo 0 || echo 1)" "$file is installed beside the program"
done
# Every DLL that the program and its DLLs import is beside it or the system's.
missing=""
for binary in "$installed"/*.exe "$installed"/*.dll; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    [ -f "$installed/$dll" ] && continue
    [ -f "$WINEPREFIX/drive_c/windows/system32/$(printf '%s' "$dll" | tr 'A-Z' 'a-z')" ] && continue
    missing="$missing $(basename "$binary"):$dll"
  done
done
check "$([ -z "$missing" ] && echo 0 || echo 1)" "every DLL imported is installed or the system's" "$missing"

echo "$passed passed, $failed failed, 0 skipped"
[ "$failed" = 0 ]
