#!/usr/bin/env bash
# Builds the plain tree and the sanitizer tree and runs every test in both.
# The fuzzing runs write their long progress output to build-fuzz/fuzz.log, so that what a failure
# looks like stays at the end of the output: a summary naming every failed test closes the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$here/tools/build.sh" build
"$here/tools/build.sh" build-asan -DVO_SANITIZE=ON -DVO_BUILD_BENCH=OFF
status=0
failed_runs=()
# Runs one part of a tree's tests; the logs CTest keeps of it are copied aside (PART in their
# names), since the next part's run writes over them.
run_part() {
  local tree=$1 part=$2 temporary="$here/$1/Testing/Temporary"
  shift 2
  local result=0
  ctest --test-dir "$here/$tree" --output-on-failure "$@" || result=1
  cp "$temporary/LastTest.log" "$temporary/LastTest-$part.log" 2>/dev/null || true
  if [ "$result" -ne 0 ]; then
    status=1
    failed_runs+=("$tree:$part")
    cp "$temporary/LastTestsFailed.log" "$temporary/LastTestsFailed-$part.log" 2>/dev/null || true
  fi
}
# The end-to-end tests spend most of their time waiting for the converter's own delays and
# retries, so several of them share a core; the others take a core each.
run_tree() {
  run_part "$1" unit -LE '^e2e$' -j"$jobs"
  run_part "$1" e2e -L '^e2e$' -j"$((jobs * 3))"
}
run_tree build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_tree build-asan
# Short, bounded fuzzing runs of the parsers of outside input, where a fuzz script exists.
fuzz_failed=0
if [ -x "$here/tools/fuzz.sh" ]; then
  mkdir -p "$here/build-fuzz"
  if "$here/tools/fuzz.sh" >"$here/build-fuzz/fuzz.log" 2>&1; then
    grep -E '^(== |Done )' "$here/build-fuzz/fuzz.log" || true
  else
    status=1; fuzz_failed=1
    tail -n 60 "$here/build-fuzz/fuzz.log"
  fi
fi
echo "== summary"
for run in "${failed_runs[@]}"; do
  tree=${run%%:*} part=${run#*:}
  echo "failed tests in $tree ($part):"
  sed 's/^/  /' "$here/$tree/Testing/Temporary/LastTestsFailed-$part.log" 2>/dev/null || true
done
# The end of each failed test's output again, so that a report showing only the last part of
# this run still shows why.
for run in "${failed_runs[@]}"; do
  tree=${run%%:*} part=${run#*:}
  failed="$here/$tree/Testing/Temporary/LastTestsFailed-$part.log"
  [ -f "$failed" ] || continue
  while IFS=: read -r _ name; do
    echo "== end of the output of $name ($tree)"
    awk -v name="$name" '$0 ~ "Testing: " name "$" {on=1} on {print} on && /end time:/ {exit}' \
      "$here/$tree/Testing/Temporary/LastTest-$part.log" 2>/dev/null | tail -n 40
  done <"$failed"
done
[ "$fuzz_failed" -eq 0 ] || echo "a fuzzing run failed: see build-fuzz/fuzz.log and build-fuzz/artifacts"
[ "$status" -ne 0 ] || echo "all tests passed"
exit $status
