#!/bin/sh
# Installs the browser tests' npm packages exactly as package-lock.json pins
# them (npm ci), unless that lock file is already installed. npm's cache
# makes a second install work offline.
set -eu
cd "$(dirname "$0")"
stamp=node_modules/.veltrano-lock.json
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  echo "node_modules matches package-lock.json"
  exit 0
fi
npm ci --prefer-offline --no-audit --no-fund
cp package-lock.json "$stamp"
