#!/bin/sh
# Builds the base library with ThreadSanitizer and runs the tests of its threaded services (job
# threads, profiler tree, asset manager). Not part of CI: the sanitizer build there is ASan.
# Usage: tools/tsan.sh [jobs]   (default 2 parallel compiles)
set -e
cd "$(dirname "$0")/.."
JOBS=${1:-2}
OUT=build-tsan
mkdir -p "$OUT"
FLAGS="-std=c++20 -O1 -g -fsanitize=thread -Ilibs/vlib/core -Ilibs/vlib/services -Ilibs/platform/include -Itests -Itests/vlib"
export OUT FLAGS
ls libs/vlib/core/vlib/*.cpp libs/vlib/core/vlib/sys/*.cpp libs/vlib/core/vlib/vtl/*.cpp libs/vlib/services/vlib/*.cpp \
   libs/platform/src/*.cpp |
  xargs -P "$JOBS" -I{} sh -c 'g++ $FLAGS -c "{}" -o "$OUT/lib_$(echo "{}" | tr / _).o"'
for t in jobthread profile assetmanager; do
  g++ $FLAGS -c "tests/vlib/${t}_test.cpp" -o "$OUT/test_$t.o"
  g++ -fsanitize=thread -o "$OUT/$t" "$OUT/test_$t.o" "$OUT"/lib_*.o -lgtest -lgtest_main -lfmt -lz -lpthread
  "./$OUT/$t"
done
