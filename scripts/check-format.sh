#!/bin/sh
# SPDX-License-Identifier: MIT
# Every C++ file of the tree as .clang-format writes it.
#   check-format.sh SOURCE_FOLDER
set -eu
cd "$1"
command -v clang-format >/dev/null 2>&1 \
    || { echo "check-format: clang-format is missing: run scripts/install-deps.sh --tests (clang-format)" >&2; exit 1; }
said=$(mktemp)
trap 'rm -f "$said"' EXIT
if ! find . -path './build*' -prune -o -path './.git' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print \
    | xargs clang-format --dry-run --Werror 2>"$said"; then
    grep "error:" "$said" | head -20 >&2
    echo "check-format: FAIL: clang-format -i on the files above" >&2
    exit 1
fi
echo "check-format: every C++ file as .clang-format writes it"
