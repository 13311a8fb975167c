#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times:
# a Release build, an AddressSanitizer + UndefinedBehaviorSanitizer build,
# and a ThreadSanitizer build of the tests labelled "thread".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0

run_suite() {  # folder, ctest arguments...
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j"$jobs" "$@")
}

echo "== Release build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
run_suite build/release

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORIN_SANITIZE=address -DHALVORIN_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
run_suite build/asan

echo "== ThreadSanitizer build"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORIN_SANITIZE=thread -DHALVORIN_BENCH=OFF >/dev/null
# Only the programs that hold threaded tests are built here.
cmake --build build/tsan -j"$jobs" --target platform_thread_tests history_tests editor_thread_tests editor_stroke_tests
run_suite build/tsan -L thread
