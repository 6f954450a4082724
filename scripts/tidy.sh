#!/bin/sh
# SPDX-License-Identifier: MIT
# clang-tidy over the program's own sources, as .clang-tidy says, from the
# compile commands of a build: any finding fails.
#   tidy.sh BUILD_FOLDER SOURCE_FOLDER
set -eu
build=$1
source=$(cd "$2" && pwd)
command -v run-clang-tidy >/dev/null 2>&1 \
    || { echo "tidy: run-clang-tidy is missing: run scripts/install-deps.sh --tests (clang-tidy)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 1; }
# The program's sources: every C++ file git tracks but the tests' and the
# benchmark's, and of the headers, those of their rooms, as they are
# included from there or through the build's include folders.
cd "$source"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 \
    || { echo "tidy: $source is not a git checkout: the sources to check are those git tracks" >&2; exit 1; }
files=$(git ls-files -- '*.cpp' | grep -v -e '^tests/' -e '^benchmarks/' | sed "s|^|$source/|")
rooms=$(git ls-files -- '*.cpp' '*.h' | grep -v -e '^tests/' -e '^benchmarks/' | cut -d/ -f1 | sort -u | paste -s -d'|')
headers="^($source/($rooms)/.*|.*/include/lecport_[a-z_]+/.*)\.h\$"
cd - >/dev/null
log=$build/tidy.log
# The port instructions' functions carry GCC's noclone, which clang knows
# nothing of, and the build's -Werror would make that an error.
# shellcheck disable=SC2086 # one file a word
if ! run-clang-tidy -p "$build" -quiet -header-filter="$headers" -extra-arg=-Wno-unknown-attributes $files >"$log" 2>&1 \
    || grep -q "warning:\|error:" "$log"; then
    grep -E "warning:|error:" "$log" >&2 || tail -20 "$log" >&2
    echo "tidy: FAIL: clang-tidy's findings above (all of it in $log)" >&2
    exit 1
fi
echo "tidy: $(echo "$files" | wc -l) files, no finding"
