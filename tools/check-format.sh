#!/usr/bin/env bash
# Fails when clang-format 14 would change any C++ source that git tracks.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format-14 >/dev/null || tools/install-deps.sh
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
echo "format: every source is clean"
