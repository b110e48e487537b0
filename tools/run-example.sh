#!/usr/bin/env bash
# Runs the converter on the example project: tools/run-example.sh [BUILD_DIR]
# The outputs go to a fresh folder under /tmp, the log to the current folder of the run (the same
# folder). The converter keeps watching examples/GameSource until Ctrl-C (or SIGTERM).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
exe="$here/$dir/converter/voconverter"
if [ ! -x "$exe" ]; then
  echo "no converter at $exe: build first (tools/build.sh $dir)" >&2
  exit 1
fi
work=$(mktemp -d /tmp/vo-example.XXXXXX)
mkdir -p "$work/out"
echo "Outputs: $work/out"
echo "Log:     $work/VoConverterLog.txt"
echo "Edit, add, rename or delete files below $here/examples/GameSource and watch the outputs follow."
echo "Stop it with Ctrl-C."
cd "$work"
exec "$exe" "$here/examples/GameSource" "$work/out"
