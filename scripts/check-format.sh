#!/bin/sh
# The format check: every tracked C++ file must be as clang-format (with the repository's
# .clang-format) leaves it. Names each file and line that differs, and exits 1 then.
# To fix: clang-format -i FILE...
set -eu
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "format check: every tracked C++ file is formatted"
