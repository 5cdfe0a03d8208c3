#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (address and undefined-behaviour
# sanitizers) and runs each on the seed corpus for a bounded time; any crash,
# leak, sanitizer report, failed check or timeout fails.
# Usage: tools/fuzz.sh [seconds per target, default 60] [extra libFuzzer flags]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build-fuzz
cxx=$(command -v clang++-14 || command -v clang++)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DZEP_BUILD_FUZZERS=ON -DZEP_WERROR=ON \
  -DZEP_BUILD_TESTS=OFF -DZEP_BUILD_GUI=OFF -DZEP_BUILD_BENCHMARK=OFF >/dev/null
cmake --build "$build" -j2 --target decompress_fuzzer round_trip_fuzzer \
  differential_fuzzer on_threads_fuzzer make_corpus

# Fresh seeds from the generator, beside the committed ones; what a run
# discovers goes to a working corpus that later runs start from.
rm -rf "$build/seeds"
"$build/fuzz/make_corpus" "$build/seeds"
for target in decompress round_trip differential on_threads; do
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$work" "$findings"
  # The differential and on_threads targets have no seeds: they start from nothing.
  corpora=("$work")
  for dir in "fuzz/corpus/$target" "$build/seeds/$target"; do
    if [[ -d $dir ]]; then corpora+=("$dir"); fi
  done
  echo "== ${target}_fuzzer: ${seconds} s"
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$@" "${corpora[@]}"
done
echo "fuzzing found nothing"
