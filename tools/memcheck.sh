#!/usr/bin/env bash
# Runs the test programs of the codec and of the library under valgrind
# memcheck: any memory error, definite or indirect leak, or file descriptor
# opened and left open at exit fails. Uses the build that tools/test.sh
# makes, configuring one if missing.
# Usage: tools/memcheck.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# alloc_fault_test is left out: it counts blocks through its own operator new,
# which valgrind's allocator bypasses; it checks its leaks itself.
programs=(codec_test platform_test io_fault_test library_test library_parts_test)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEP_WERROR=ON >/dev/null
fi
cmake --build "$build" -j2 --target "${programs[@]}"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=0
for program in "${programs[@]}"; do
  exe=$(find "$build" -type f -name "$program" -perm -u+x | head -n 1)
  echo "== valgrind $program"
  # Forked children (fault tests) end with _exit: only the parent reports.
  if ! valgrind --tool=memcheck --leak-check=full \
      --errors-for-leak-kinds=definite,indirect --error-exitcode=1 \
      --track-fds=yes --child-silent-after-fork=yes \
      --log-file="$logs/$program.log" "$exe" --gtest_brief=1; then
    cat "$logs/$program.log"
    failed=1
    continue
  fi
  # valgrind lists every descriptor open at exit; each one the program opened
  # itself is followed by where, not by "<inherited from parent>".
  if awk '/Open (file descriptor|AF_[A-Z0-9]+ socket)/ { open = $0; next }
          open != "" { if ($0 !~ /inherited from parent/) { print open; left = 1 } open = "" }
          END { exit !left }' "$logs/$program.log"; then
    echo "$program left file descriptors open:"
    cat "$logs/$program.log"
    failed=1
  fi
  grep -E 'ERROR SUMMARY|in use at exit' "$logs/$program.log" | sed 's/^==[0-9]*== /   /'
done
[ "$failed" -eq 0 ] && echo "memcheck: no error, no leak, no descriptor left"
exit "$failed"
