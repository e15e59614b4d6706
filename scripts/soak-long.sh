#!/usr/bin/env bash
# The long soak: veltrano_soak for SEEDS seeds (default 20, seeds 1..SEEDS)
# of ACTIONS master actions each (default 10000), JOBS at a time (default 2),
# built with optimisation in build/soak. Each seed's report goes to
# build/soak/long/seed-N.txt; the totals (actions by kind, faults injected
# by kind, pauses by reason, invariant violations) are printed at the end.
# Exit status 1 when any seed broke an invariant (its report says which
# event, and how to replay it).
#   SEEDS=20 ACTIONS=10000 JOBS=2 MIX=full bash scripts/soak-long.sh
set -euo pipefail
cd "$(dirname "$0")/.."
seeds=${SEEDS:-20}
actions=${ACTIONS:-10000}
jobs=${JOBS:-2}
mix=${MIX:-full}

cmake -S . -B build/soak -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANO_BUILD_BENCH=OFF \
  -DVELTRANO_WINDOWS_CROSS_CHECK=OFF -DVELTRANO_FUZZ=OFF >/dev/null
cmake --build build/soak --target veltrano_soak -j "$jobs"
out=build/soak/long
rm -rf "$out"
mkdir -p "$out"

seq 1 "$seeds" | xargs -P "$jobs" -I{} sh -c \
  "build/soak/tests/veltrano_soak --seed {} --actions $actions --mix $mix --quiet >$out/seed-{}.txt 2>&1; echo \$? >$out/seed-{}.status"

python3 - "$out" "$seeds" <<'PY'
import collections, pathlib, re, sys
out, seeds = pathlib.Path(sys.argv[1]), int(sys.argv[2])
actions, faults, pauses = collections.Counter(), collections.Counter(), collections.Counter()
failed, activations, collateral, unlinked = [], 0, 0, 0
for n in range(1, seeds + 1):
    text = (out / f"seed-{n}.txt").read_text(errors="replace")
    if (out / f"seed-{n}.status").read_text().strip() != "0":
        failed.append(n)
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("actions:"):
            for k, v in re.findall(r"(\w+)=(\d+)", line): actions[k] += int(v)
        elif line.startswith("faults injected:"):
            for k, v in re.findall(r"(\w+)=(\d+)", line): faults[k] += int(v)
        elif line.startswith("user's own orders the program cancelled"):
            collateral += int(line.rsplit(":", 1)[1])
        elif line.startswith("unlinked orders the program placed:"):
            unlinked += int(line.split(":", 1)[1].split()[0])
        elif line.startswith("activations:"):
            activations += int(line.split()[1])
        elif line == "pauses by reason:":
            for reason in lines[i + 1:]:
                m = re.match(r"  (\d+)  (.*)", reason)
                if not m: break
                pauses[m.group(2)] += int(m.group(1))
print(f"seeds: {seeds}, master actions: {sum(actions.values())}")
print("actions by kind: " + ", ".join(f"{k} {v}" for k, v in sorted(actions.items())))
print(f"faults injected: {sum(faults.values())}: " + ", ".join(f"{k} {v}" for k, v in sorted(faults.items())))
print(f"activations: {activations}; pauses: {sum(pauses.values())}")
for reason, n in pauses.most_common():
    print(f"  {n:6d}  {reason[:220]}")
print(f"user's own orders cancelled by a press whose order closed meanwhile, each named in a pause: {collateral}")
print(f"orders the program placed that stood unlinked at a step's end: {unlinked}")
print(f"invariant violations: {len(failed)}" + (f" (seeds {failed})" if failed else ""))
sys.exit(1 if failed else 0)
PY
