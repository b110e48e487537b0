#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own tree and runs each for a short, bounded
# time on a copy of its fixtures as seed corpus. Exits non-zero when a run finds a crash.
# VO_FUZZ_SECONDS is the time for all targets together (default 120), shared out evenly.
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
status=0
for entry in "${targets[@]}"; do
  IFS=: read -r name seeds maxlen <<<"$entry"
  corpus=$(mktemp -d)
  # shellcheck disable=SC2086  # the seed pattern is meant to expand
  cp "$here"/$seeds "$corpus"/
  echo "== $name: $seconds s"
  # A finding is kept under build-fuzz/artifacts for the report; libFuzzer exits non-zero then.
  "$dir/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$maxlen" -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" "$corpus" || status=1
  rm -rf "$corpus"
done
exit $status
