#!/bin/sh
# Runs one soak seed twice: both runs must pass and end with the same digest
# of their event logs.
set -eu
soak=$1
first=$("$soak" --seed 5 --actions 80 --mix full --quiet | tail -n 1)
second=$("$soak" --seed 5 --actions 80 --mix full --quiet | tail -n 1)
echo "first:  $first"
echo "second: $second"
[ "$first" = "$second" ]
