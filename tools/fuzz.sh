#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own tree and runs each for a short, bounded
# time on a copy of its fixtures as seed corpus. Exits non-zero when a run finds a crash.
# VO_FUZZ_SECONDS is the time for all targets together (default 120), shared out evenly; the
# targets run side by side, one per core.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="$here/build-fuzz"

# target : seed fixtures (relative to the source tree) : largest input in bytes
targets=(
  "dae_load_fuzz:tests/fixtures/dae/*.dae:65536"
  "vmf_load_fuzz:tests/fixtures/vmf/*.vmf:16384"
  "catalog_index_fuzz:tests/fixtures/catalog/*.cat:8192"
  "gzip_read_fuzz:tests/fixtures/gzip/*.gz:16384"
)
total=${VO_FUZZ_SECONDS:-120}
seconds=$(( total / ${#targets[@]} ))
[ "$seconds" -ge 1 ] || seconds=1

names=()
for entry in "${targets[@]}"; do names+=("${entry%%:*}"); done
CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -G Ninja -DVO_FUZZ=ON -DVO_REPLACE_GLOBAL_NEW=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target "${names[@]}"

mkdir -p "$dir/artifacts"
# Each target has a core of its own while it runs: as many run side by side as there are cores,
# each with its whole share of the time, and their reports are printed in the list's order.
jobs=$(nproc)
logs=$(mktemp -d)
run_target() {
  local name=$1 seeds=$2 maxlen=$3 corpus result=0
  corpus=$(mktemp -d)
  # shellcheck disable=SC2086  # the seed pattern is meant to expand
  cp "$here"/$seeds "$corpus"/
  # A finding is kept under build-fuzz/artifacts for the report; libFuzzer exits non-zero then.
  "$dir/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$maxlen" -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" "$corpus" || result=$?
  rm -rf "$corpus"
  echo "$result" >"$logs/$name.status"
}
for entry in "${targets[@]}"; do
  IFS=: read -r name seeds maxlen <<<"$entry"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  run_target "$name" "$seeds" "$maxlen" >"$logs/$name.log" 2>&1 &
done
wait
status=0
for name in "${names[@]}"; do
  echo "== $name: $seconds s"
  cat "$logs/$name.log"
  result=$(cat "$logs/$name.status" 2>/dev/null || echo "no status")
  if [ "$result" != 0 ]; then
    echo "$name: the run found a fault (exit $result)"
    status=1
  fi
done
rm -rf "$logs"
exit $status
