#!/usr/bin/env bash
# Runs every benchmark binary of the build; each prints its figures as ratios against a
# reference measured in the same run.
set -uo pipefail
build=${1:-build}
status=0
for b in $(find "$build/bench" -maxdepth 3 -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $(basename "$b")"
  "$b" || status=1
done
for s in $(find "$(dirname "$0")/../e2e/bench" -maxdepth 1 -name '*.mjs' 2>/dev/null | sort); do
  echo "== $(basename "$s")"
  (cd "$(dirname "$0")/../e2e" && KIVO_BINARY="$(cd "$build" && pwd)/kivo" node "$s") || status=1
done
exit $status
