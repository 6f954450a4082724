#!/bin/sh
# SPDX-License-Identifier: MIT
# Every C++ file git tracks, as .clang-format writes it: never a build
# folder's generated files, whatever its name.
#   check-format.sh SOURCE_FOLDER
set -eu
cd "$1"
command -v clang-format >/dev/null 2>&1 \
    || { echo "check-format: clang-format is missing: run scripts/install-deps.sh --tests (clang-format)" >&2; exit 1; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 \
    || { echo "check-format: $1 is not a git checkout: the sources to check are those git tracks" >&2; exit 1; }
said=$(mktemp)
trap 'rm -f "$said"' EXIT
if ! git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>"$said"; then
    grep "error:" "$said" | head -20 >&2
    echo "check-format: FAIL: clang-format -i on the files above" >&2
    exit 1
fi
echo "check-format: every C++ file as .clang-format writes it"
