#!/usr/bin/env bash
# Start-up time of an engine program: from process start to its first reply
# line, for "ABOUT" on standard input. Runs in a scratch folder (the engine
# writes ./log/ there) and prints every run, the median and the slowest.
#   bench/startup_time.sh [engine] [runs]     (default: build/varnix_r, 20 runs)
set -euo pipefail
engine=$(realpath "${1:-build/varnix_r}")
runs=${2:-20}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  elapsed=$(echo ABOUT | "$engine" | {
    IFS= read -r _
    echo $(( ($(date +%s%N) - start) / 1000000 ))
    cat >/dev/null
  })
  times+=("$elapsed")
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "$(basename "$engine") start-up to first reply, ms: ${times[*]}"
echo "median ${sorted[$(( runs / 2 ))]} ms, slowest ${sorted[$(( runs - 1 ))]} ms"
