#!/bin/sh
# SPDX-License-Identifier: MIT
# Fuzzes what the benches' window reads from the broker with libFuzzer,
# under AddressSanitizer and UBSan: clang builds the reader and its target
# on their own, apart from the project's build.
#   fuzz.sh FOLDER -runs=N | -max_total_time=SECONDS
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
shift
if ! command -v clang++ >/dev/null || ! [ -e /usr/include/nlohmann/json.hpp ]; then
    echo "fuzz.sh: clang++ and libFuzzer (clang, libclang-rt-14-dev) or nlohmann-json3-dev are missing:" \
        "scripts/install-deps.sh --tests" >&2
    exit 1
fi
mkdir -p "$folder/corpus"
cd "$root"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
    -DLECPORT_VERSION='"fuzz"' tests/benches/fuzz_bench_messages.cpp benches/bench_directory.cpp \
    record/history.cpp record/writers.cpp record/formats.cpp publish/homie.cpp port/*.cpp \
    -o "$folder/fuzz_bench_messages"
cp tests/benches/fuzz-corpus/* "$folder/corpus/"
# Inputs up to 16 KiB: a description's bound is 64 KiB, what lies past it
# is refused whole before it is read. A crash leaves its input in FOLDER.
status=0
"$folder/fuzz_bench_messages" -max_len=16384 -print_final_stats=1 -artifact_prefix="$folder/" "$@" \
    "$folder/corpus" >"$folder/fuzz.log" 2>&1 || status=$?
grep -E "^(stat::|Done|==[0-9]+==|SUMMARY)" "$folder/fuzz.log" || true
[ "$status" -eq 0 ] || tail -40 "$folder/fuzz.log" >&2
exit "$status"
