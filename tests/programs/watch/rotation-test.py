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


def files_join_into_the_whole(format, size, read, what):
    """The files of a recording rotated at SIZE, each read alone by READ
    (a client not ours), give joined what one file of it gives."""
    folder = os.path.join(WORK, format)
    record(folder, f"whole.{format}", "--format", format)
    record(folder, f"bancb.{format}", "--format", format, "--rotate", size)
    whole = read(os.path.join(folder, f"whole.{format}"))
    parts = files_of(folder, "bancb")
    if len(parts) < 10:
        raise Failure(f"only {len(parts)} files for {CHANGES} changes at {size} each")
    joined = [item for part in parts for item in read(part)]
    if joined != whole:
        first = next((n for n, (one, other) in enumerate(zip(joined, whole)) if one != other),
                     min(len(joined), len(whole)))
        raise Failure(f"{len(parts)} {format} files joined differ from the whole recording at {what} {first}:"
                      f" {len(joined)} {what}s against {len(whole)}")
    print(f"rotation-test: {len(parts)} {format} files of {size}, each read alone, joined: the {len(whole)}"
          f" {what}s of the whole recording, in order")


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
        files_join_into_the_whole("csv", "4K", csv_rows, "row")
        # sigrok-cli's samples, one a microsecond: every value at its time.
        files_join_into_the_whole("vcd", "2K", sigrok_values, "sample")
        keep_leaves_the_newest()
    except Failure as failure:
        print(f"rotation-test: FAIL: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
