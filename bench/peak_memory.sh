#!/usr/bin/env bash
# Peak resident memory of an engine program (the kernel's high-water mark,
# as GNU time reports it) over one session: the memory budget a manager
# announces, then the given protocol lines; when a line asks for a move
# (BEGIN, TURN, BOARD, SWAP2BOARD), END is sent only after the reply has
# come, since END stops a running search.
#   bench/peak_memory.sh [engine] [line ...]
#   e.g. bench/peak_memory.sh build/varnix_f "START 20" "INFO TIMEOUT_TURN 10000" "BEGIN"
#   bench/peak_memory.sh build/varnix_f "START 20" "INFO TIMEOUT_TURN 3000" SWAP2BOARD 9,9 9,10 10,11 DONE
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
swap2=0
for line in "$@"; do
  echo "$line" >&"$to_engine"
  case "${line^^}" in
    SWAP2BOARD*) swap2=1 ;;
    DONE*)
      if [ "$swap2" = 1 ]; then
        # The swap2 reply: SWAP, a move, or the stones of an opening.
        swap2=0
        while IFS= read -r reply <&"$from_engine"; do
          [[ "$reply" =~ ^(SWAP|[0-9]+,[0-9]+) ]] && break
        done
      else
        while IFS= read -r reply <&"$from_engine"; do
          [[ "$reply" =~ ^[0-9]+,[0-9]+$ ]] && break
        done
      fi ;;
    BEGIN* | TURN*)  # a move is asked for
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
