#!/usr/bin/env bash
# Start-up time through the wrapper: from the wrapper's start to the engine's
# answer to "ABOUT", the rule announced first (so the wrapper starts the
# engine build of that rule). Compare with bench/startup_time.sh on the
# engine itself to see what the wrapper adds.
#   bench/wrapper_startup_time.sh [wrapper] [rule] [runs]   (default: build/varnix, 4, 20 runs)
set -euo pipefail
wrapper=$(realpath "${1:-build/varnix}")
rule=${2:-4}
runs=${3:-20}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  elapsed=$(printf 'INFO RULE %s\nABOUT\n' "$rule" | "$wrapper" | {
    IFS= read -r _
    echo $(( ($(date +%s%N) - start) / 1000000 ))
    cat >/dev/null
  })
  times+=("$elapsed")
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "$(basename "$wrapper") (rule $rule) start-up to first reply, ms: ${times[*]}"
echo "median ${sorted[$(( runs / 2 ))]} ms, slowest ${sorted[$(( runs - 1 ))]} ms"
