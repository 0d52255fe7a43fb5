#!/usr/bin/env bash
# Builds the release, dispatch and workspace tests (the last for the tree walk's readers) with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan) and with ThreadSanitizer (build-tsan), without the shell and the benchmarks, and
# runs them there. Any report fails the run. Only the test binaries and what they link are built.
#
# Usage: scripts/sanitize.sh [asan|tsan]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(test_release test_release_concurrency test_command test_app test_workspace)
tests='^(release|release_concurrency|command|app|workspace)$'
jobs=${SANITIZE_JOBS:-$(nproc)}

run() {
  local kind=$1 dir sanitize
  case $kind in
    asan) dir=build-asan sanitize=address,undefined ;;
    tsan) dir=build-tsan sanitize=thread ;;
    *) echo "sanitize: unknown kind $kind (asan or tsan)" >&2; exit 2 ;;
  esac
  echo "sanitize: $kind ($sanitize) in $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_SHELL=OFF -DKIVO_BENCH=OFF \
    -DKIVO_SANITIZE="$sanitize" >/dev/null
  ninja -C "$dir" -j"$jobs" "${targets[@]}"
  local log="$dir/sanitize-tests.log"
  if run_tests "$dir" 2>&1 | tee "$log"; then return 0; fi
  # ThreadSanitizer of this compiler cannot map its shadow memory when the kernel randomises
  # addresses with more bits than it knows; the tests then die before they start. Run them once
  # more without address randomisation, which changes nothing the tests look at.
  if [[ $kind == tsan ]] && grep -q "unexpected memory mapping" "$log"; then
    echo "sanitize: ThreadSanitizer cannot map its memory here; once more without address randomisation"
    run_tests "$dir" setarch "$(uname -m)" -R
    return
  fi
  return 1
}

# Reports stop the test binary with an error; leaks of a test process are reported as well.
run_tests() {
  local dir=$1
  shift
  (cd "$dir" &&
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "$@" ctest --output-on-failure -j"$jobs" -R "$tests")
}

kinds=("$@")
((${#kinds[@]})) || kinds=(asan tsan)
for k in "${kinds[@]}"; do run "$k"; done
