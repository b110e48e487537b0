#!/usr/bin/env bash
# Builds the plain tree and the sanitizer tree and runs every test in both.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$here/tools/build.sh" build
"$here/tools/build.sh" build-asan -DVO_SANITIZE=ON -DVO_BUILD_BENCH=OFF
status=0
ctest --test-dir "$here/build" -j"$jobs" --output-on-failure || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$here/build-asan" -j"$jobs" --output-on-failure || status=1
# Short, bounded fuzzing runs of the parsers of outside input, where a fuzz script exists.
if [ -x "$here/tools/fuzz.sh" ]; then
  "$here/tools/fuzz.sh" || status=1
fi
exit $status
