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
# The program's sources: not the tests', the benchmark's, nor what the
# build generates.
files=$(python3 - "$build/compile_commands.json" "$source" <<'PY'
import json, os, sys
commands, source = sys.argv[1], sys.argv[2]
rooms = ("port", "polling", "routes", "settings", "record", "privileges", "publish", "programs")
files = sorted({entry["file"] for entry in json.load(open(commands))
                if os.path.relpath(entry["file"], source).split(os.sep)[0] in rooms})
print("\n".join(files))
PY
)
log=$build/tidy.log
# The port instructions' functions carry GCC's noclone, which clang knows
# nothing of, and the build's -Werror would make that an error.
# shellcheck disable=SC2086 # one file a word
if ! run-clang-tidy -p "$build" -quiet -extra-arg=-Wno-unknown-attributes $files >"$log" 2>&1 \
    || grep -q "warning:\|error:" "$log"; then
    grep -E "warning:|error:" "$log" >&2 || tail -20 "$log" >&2
    echo "tidy: FAIL: clang-tidy's findings above (all of it in $log)" >&2
    exit 1
fi
echo "tidy: $(echo "$files" | wc -l) files, no finding"
