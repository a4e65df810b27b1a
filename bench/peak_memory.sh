#!/usr/bin/env bash
# Peak resident memory of an engine program (the kernel's high-water mark,
# as GNU time reports it) over one session: the memory budget a manager
# announces, then the given protocol lines; when a line asks for a move
# (BEGIN, TURN, BOARD), END is sent only after the move has come, since END
# stops a running search.
#   bench/peak_memory.sh [engine] [line ...]
#   e.g. bench/peak_memory.sh build/varnix_f "START 20" "INFO TIMEOUT_TURN 10000" "BEGIN"
# The budget is INFO MAX_MEMORY 367001600 (350 MiB); VARNIX_BUDGET=none
# leaves it out, so the command-line defaults apply.
set -euo pipefail
engine=$(realpath "${1:-build/varnix_r}")
shift || true
budget=${VARNIX_BUDGET:-367001600}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

coproc ENGINE { /usr/bin/time -f "%M" -o "$scratch/rss" "$engine"; }
# Bash forgets the coprocess's variables once it has ended: keep copies.
pid=$ENGINE_PID
exec {to_engine}>&"${ENGINE[1]}" {from_engine}<&"${ENGINE[0]}"
[ "$budget" != none ] && echo "INFO MAX_MEMORY $budget" >&"$to_engine"
for line in "$@"; do
  echo "$line" >&"$to_engine"
  case "${line^^}" in
    BEGIN* | TURN* | DONE)  # a move is asked for (DONE ends a BOARD block)
      while IFS= read -r reply <&"$from_engine"; do
        [[ "$reply" =~ ^[0-9]+,[0-9]+$ ]] && break
      done ;;
  esac
done
echo END >&"$to_engine"
cat <&"$from_engine" >/dev/null
exec {to_engine}>&-
wait "$pid" || true
kib=$(tail -1 "$scratch/rss")
echo "$(basename "$engine") peak resident memory: $kib KiB ($(( kib / 1024 )) MiB)"
