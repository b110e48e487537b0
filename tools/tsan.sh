#!/usr/bin/env bash
# Builds every target with ThreadSanitizer into build-tsan and runs the whole test suite there.
# A report fails the run: the process that finds a race ends at once with exit code 66, and every
# report (the converter's own, started by the end-to-end tests, included) is also written below
# build-tsan/tsan-reports and printed at the end. Reports proven false are suppressed in
# tools/tsan.supp, each with the reason. Not part of CI.
# Usage: tools/tsan.sh [ctest arguments]   (e.g. -R WorkerPool, or --repeat until-fail:3)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="$here/build-tsan"
reports="$dir/tsan-reports"
"$here/tools/build.sh" build-tsan -DVO_TSAN=ON -DVO_BUILD_BENCH=OFF
rm -rf "$reports"
mkdir -p "$reports"
# allocator_may_return_null: the allocator's tests ask for more memory than there is and expect
# null (or the out-of-memory exception), not the sanitizer's abort.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 allocator_may_return_null=1\
 suppressions=$here/tools/tsan.supp log_path=$reports/report"
status=0
ctest --test-dir "$dir" -j"${VO_TSAN_JOBS:-4}" --output-on-failure "$@" || status=1
if compgen -G "$reports/report.*" >/dev/null; then
  echo "== ThreadSanitizer reports"
  for report in "$reports"/report.*; do
    echo "-- $report"
    cat "$report"
  done
  status=1
fi
[ "$status" -ne 0 ] || echo "all tests passed under ThreadSanitizer, no report"
exit $status
