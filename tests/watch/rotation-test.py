#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A long recording rotated into small files, read back by clients not
ours: each CSV file by Python's csv module, each VCD file by sigrok-cli.
Joined, the files give exactly what one file of the same reading holds;
--keep leaves the newest. The watch reads a bus of the test's own
(watch_recording --changes), never the machine's ports.

    rotation-test.py WATCH_RECORDING WORK_FOLDER
"""

import csv
import os
import re
import shutil
import subprocess
import sys

RECORDING, WORK = sys.argv[1], sys.argv[2]
CHANGES = 3000
ENVIRONMENT = dict(os.environ, TZ="UTC")


class Failure(Exception):
    pass


def record(folder, name, *options):
    os.makedirs(folder, exist_ok=True)
    result = subprocess.run([RECORDING, "--changes", str(CHANGES), "--watch", "Port B", "--count",
                             str(CHANGES - 1), "--output", os.path.join(folder, name), *options],
                            capture_output=True, text=True, env=ENVIRONMENT, timeout=120)
    if result.returncode != 0:
        raise Failure(f"the watch ended with {result.returncode}: {result.stderr}")


def files_of(folder, stem):
    """The recording's files in the order they were begun: by their time,
    then their number within that second."""
    named = re.compile(re.escape(stem) + r"-(\d{8}-\d{6})(?:-(\d+))?\.")
    found = []
    for name in os.listdir(folder):
        match = named.match(name)
        if match:
            found.append(((match.group(1), int(match.group(2) or 1)), os.path.join(folder, name)))
    return [path for _, path in sorted(found)]


def csv_rows(path):
    with open(path, newline="", encoding="utf-8") as file:
        rows = list(csv.reader(file))
    if not rows or rows[0][0] != "heure":
        raise Failure(f"{path} does not begin with its header")
    return rows[1:]


def sigrok_values(path):
    """Port B's value at each microsecond sigrok-cli reads, from the
    file's first time to its last."""
    result = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", path, "-O", "csv:header=false"],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0 or result.stderr.strip():
        raise Failure(f"sigrok-cli said of {path}: {result.stderr.strip()} (exit {result.returncode})")
    rows = [line for line in result.stdout.splitlines()
            if line and not line.startswith(("META", "samples", ";", "logic"))]
    return [sum(int(bit) << line for line, bit in enumerate(row.split(",")[-8:])) for row in rows]


def csv_files_join_into_the_whole():
    record(os.path.join(WORK, "csv"), "whole.csv", "--format", "csv")
    record(os.path.join(WORK, "csv"), "bancb.csv", "--format", "csv", "--rotate", "4K")
    whole = csv_rows(os.path.join(WORK, "csv", "whole.csv"))
    parts = files_of(os.path.join(WORK, "csv"), "bancb")
    if len(parts) < 10:
        raise Failure(f"only {len(parts)} files for {CHANGES} changes at 4K each")
    joined = [row for part in parts for row in csv_rows(part)]
    if joined != whole:
        first = next(n for n, (one, other) in enumerate(zip(joined, whole)) if one != other) \
            if len(joined) == len(whole) else min(len(joined), len(whole))
        raise Failure(f"{len(parts)} CSV files joined differ from the whole recording at row {first}:"
                      f" {len(joined)} rows against {len(whole)}")
    print(f"rotation-test: {len(parts)} CSV files of 4K, each with its header, joined: the {len(whole)} rows"
          " of the whole recording, in order")


def vcd_files_join_into_the_whole():
    record(os.path.join(WORK, "vcd"), "whole.vcd", "--format", "vcd")
    record(os.path.join(WORK, "vcd"), "bancb.vcd", "--format", "vcd", "--rotate", "2K")
    whole = sigrok_values(os.path.join(WORK, "vcd", "whole.vcd"))
    parts = files_of(os.path.join(WORK, "vcd"), "bancb")
    if len(parts) < 10:
        raise Failure(f"only {len(parts)} files for {CHANGES} changes at 2K each")
    joined = [value for part in parts for value in sigrok_values(part)]
    if joined != whole:
        raise Failure(f"{len(parts)} VCD files read by sigrok-cli give {len(joined)} samples, the whole"
                      f" recording {len(whole)}, or other values")
    print(f"rotation-test: {len(parts)} VCD files of 2K read by sigrok-cli, joined: the {len(whole)} samples"
          " of the whole recording, every value in its microsecond")


def keep_leaves_the_newest():
    folder = os.path.join(WORK, "keep")
    record(folder, "bancb.csv", "--format", "csv", "--rotate", "4K", "--keep", "3")
    parts = files_of(folder, "bancb")
    if len(parts) != 3:
        raise Failure(f"--keep 3 left {len(parts)} files")
    last = csv_rows(parts[-1])[-1]
    whole = csv_rows(os.path.join(WORK, "csv", "whole.csv"))
    if last != whole[-1]:
        raise Failure("the newest file kept does not end the recording")
    print("rotation-test: --keep 3 leaves three files, the newest, ending with the recording's last change")


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    if not shutil.which("sigrok-cli"):
        print("rotation-test: FAIL: sigrok-cli is missing: run scripts/install-deps.sh --tests", file=sys.stderr)
        return 1
    try:
        csv_files_join_into_the_whole()
        vcd_files_join_into_the_whole()
        keep_leaves_the_newest()
    except Failure as failure:
        print(f"rotation-test: FAIL: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
