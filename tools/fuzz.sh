#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own tree and runs each for a short, bounded
# time on a copy of its fixtures as seed corpus. Exits non-zero when a run finds a crash.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir="$here/build-fuzz"
seconds=${VO_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -G Ninja -DVO_FUZZ=ON -DVO_REPLACE_GLOBAL_NEW=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target dae_load_fuzz

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$here"/tests/fixtures/dae/*.dae "$corpus"/
mkdir -p "$dir/artifacts"
# A finding is kept under build-fuzz/artifacts for the report; libFuzzer exits non-zero then.
"$dir/tests/fuzz/dae_load_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$corpus"
