#!/usr/bin/env bash
# Runs every benchmark binary of the build, then the page benchmarks in the real window; each
# prints its figures as ratios against a reference measured in the same run (the page benchmarks
# start their own X server when there is no display; pairs.mjs is their shared helper, not one
# of them). Works from any folder: the build folder (default build/ of the checkout) is resolved
# before anything moves.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
[[ $build = /* ]] || build=$PWD/$build
if [[ ! -x $build/kivo ]]; then
  echo "bench: $build/kivo is missing: build first (make build)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
status=0
while IFS= read -r b; do
  echo "== $(basename "$b")"
  "$b" || { echo "bench: $(basename "$b") failed" >&2; status=1; }
done < <(find "$build/bench" -maxdepth 3 -type f -name 'bench_*' -perm -u+x | sort)
while IFS= read -r s; do
  echo "== $(basename "$s")"
  (cd "$repo/e2e" && KIVO_BINARY="$build/kivo" node "$s") ||
    { echo "bench: $(basename "$s") failed" >&2; status=1; }
done < <(find "$repo/e2e/bench" -maxdepth 1 -name '*.mjs' ! -name pairs.mjs | sort)
exit $status
