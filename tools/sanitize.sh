#!/usr/bin/env bash
# Builds the codec, the command line and their tests under AddressSanitizer
# (leaks included) and UndefinedBehaviorSanitizer, in a build directory of
# its own, and runs the tests; any report fails. The window is left out: Qt
# is not built with the sanitizers.
# Usage: tools/sanitize.sh   (CXX=g++ to use gcc instead of clang)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-asan
cxx=${CXX:-$(command -v clang++-14 || command -v clang++)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DZEP_SANITIZE=address,undefined \
  -DZEP_WERROR=ON -DZEP_BUILD_GUI=OFF -DZEP_BUILD_BENCHMARK=OFF >/dev/null
cmake --build "$build" -j2

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j2 -LE long
