#!/usr/bin/env bash
# Relay time through the wrapper: a 93-stone BOARD block (BOARD, 93 stone
# lines, DONE) written at once by the manager, timed until the engine has
# read its DONE. The engine is the test suite's fake engine, which answers
# every line at once, so the figure is the wrapper's relay both ways; "direct"
# runs the fake engine without the wrapper, for the floor of the same round.
#   bench/wrapper_relay_time.sh [build folder] [runs] [direct]   (default: build, 20 runs)
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-20}
program=./varnix
ready="ARG WRAPPER"
if [[ ${3:-} == direct ]]; then program=./varnix_f; ready="GOT INFO RULE"; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$build/varnix" "$scratch/varnix"
cp "$build/tests/fake_engine" "$scratch/varnix_f"

# 93 distinct cells of a 15x15 board, colours alternating.
block=$'BOARD\n'
for i in $(seq 0 92); do
  block+="$(( i % 15 )),$(( i / 15 )),$(( i % 2 + 1 ))"$'\n'
done
block+=$'DONE\n'


times=()
for _ in $(seq "$runs"); do
  coproc WRAPPER { cd "$scratch" && exec "$program"; }
  printf 'START 15\nINFO RULE 0\n' >&"${WRAPPER[1]}"
  # The engine runs once it has reported its packed handshake.
  while IFS= read -r line <&"${WRAPPER[0]}"; do [[ $line == "$ready"* ]] && break; done
  start=${EPOCHREALTIME/./}
  printf '%s' "$block" >&"${WRAPPER[1]}"
  while IFS= read -r line <&"${WRAPPER[0]}"; do [[ $line == "GOT DONE" ]] && break; done
  end=${EPOCHREALTIME/./}
  times+=("$(( (end - start) / 100 ))")  # tenths of a millisecond
  printf 'END\n' >&"${WRAPPER[1]}"
  wait "$WRAPPER_PID" || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
show() { printf '%d.%d' "$(( $1 / 10 ))" "$(( $1 % 10 ))"; }
echo "$program: 93-stone BOARD relayed, ms (tenths): ${times[*]}"
echo "median $(show "${sorted[$(( runs / 2 ))]}") ms, fastest $(show "${sorted[0]}") ms, slowest $(show "${sorted[$(( runs - 1 ))]}") ms ($runs runs, load $(cut -d' ' -f1 /proc/loadavg))"
