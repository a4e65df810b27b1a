#!/usr/bin/env bash
# Sets up, builds in Release and starts the renju engine on standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
scripts/build.sh release >&2
exec build/varnix_r "$@"
