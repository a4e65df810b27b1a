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
[ "$budget" != none ] && echo "INFO MAX_MEMORY $budget" >&"${ENGINE[1]}"
for line in "$@"; do
  echo "$line" >&"${ENGINE[1]}"
  case "${line^^}" in
    BEGIN* | TURN* | DONE)  # a move is asked for (DONE ends a BOARD block)
      while IFS= read -r reply <&"${ENGINE[0]}"; do
        [[ "$reply" =~ ^[0-9]+,[0-9]+$ ]] && break
      done ;;
  esac
done
echo END >&"${ENGINE[1]}"
cat <&"${ENGINE[0]}" >/dev/null
wait "$ENGINE_PID"
kib=$(tail -1 "$scratch/rss")
echo "$(basename "$engine") peak resident memory: $kib KiB ($(( kib / 1024 )) MiB)"
