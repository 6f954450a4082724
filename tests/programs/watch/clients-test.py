#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The watch's files as the field's own tools read them back, and the watch
program as a terminal, cron or a service starts it: with no display.

A recording of a known sequence (watch_recording, the watch program over a
bus of the test's own) is written as VCD and read back by sigrok-cli, libsigrok's reader that PulseView uses, and by
GTKWave's vcd2fst, then fst2vcd; as CSV, by Python's csv module. Every
value and every time must match the sequence.

    clients-test.py WATCH_RECORDING LECPORT_WATCH WORK_FOLDER
"""

import csv
import os
import shutil
import stat
import subprocess
import sys

RECORDING, WATCH, WORK = sys.argv[1], sys.argv[2], sys.argv[3]

# What watch_recording records of port B, in microseconds, and when it
# stops.
SEQUENCE = [(0, 0x41), (1000, 0x43), (1010, 0x03), (2500, 0xFF), (2510, 0x00)]
STOP = 2520
LINES = [f"PB{bit}" for bit in range(8)]
# And of port C, where it is read beside port B.
SEQUENCE_C = [(0, 0x00), (1000, 0x01), (1750, 0x81), (2510, 0x80)]


class Failure(Exception):
    pass


def value_at(time, sequence=SEQUENCE):
    value = None
    for start, byte in sequence:
        if start <= time:
            value = byte
    return value


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=60, **options)
    return result


def record(fmt, name, *more, ports=("Port B",), count=4):
    """The known sequence through the watch program, into a file of the
    work folder, up to STOP."""
    path = os.path.join(WORK, name)
    watched = [option for port in ports for option in ("--watch", port)]
    result = run([RECORDING, *watched, "--format", fmt, "--count", str(count), "--output", path, *more])
    if result.returncode != 0:
        raise Failure(f"the watch of the sequence as {fmt} ended with {result.returncode}: {result.stderr}")
    return path


def sigrok_reads_the_vcd():
    """Every sample sigrok-cli reads, one a microsecond, has the sequence's
    value, and the samples end at the stop."""
    path = record("vcd", "sequence.vcd")
    # A column of sample numbers first, which this libsigrok leaves at 0:
    # the row's place gives the time.
    result = run(["sigrok-cli", "-I", "vcd", "-i", path, "-O", "csv:header=false:time=true"])
    if result.returncode != 0 or result.stderr.strip():
        raise Failure(f"sigrok-cli said: {result.stderr.strip()} (exit {result.returncode})")
    rows = [line for line in result.stdout.splitlines() if line and not line.startswith(("META", "samples", ";"))]
    if len(rows) != STOP:
        raise Failure(f"sigrok-cli read {len(rows)} samples, not {STOP}: the final time was not taken")
    for time, row in enumerate(rows):
        bits = [int(field) for field in row.split(",")[1:]]
        value = sum(bit << line for line, bit in enumerate(bits))
        if value != value_at(time):
            raise Failure(f"sigrok-cli reads {value:#04x} at {time} µs, not {value_at(time):#04x}")
    print(f"clients-test: sigrok-cli read the VCD back: {STOP} samples of 1 µs, every value as recorded")


def changes_in(vcd):
    """The value of port B at each time a VCD gives, by its wires' names."""
    names, times, bits, now = {}, [], {}, None
    lines = [line.strip() for line in vcd.splitlines()]
    for line in lines:
        parts = line.split()
        if len(parts) >= 5 and parts[0] == "$var":
            names[parts[3]] = LINES.index(parts[4])
    for line in lines:
        if line.startswith("#"):
            if now is not None:
                times.append((now, sum(bit << wire for wire, bit in bits.items())))
            now = int(line[1:])
        elif line[:1] in ("0", "1") and line[1:] in names:
            bits[names[line[1:]]] = int(line[0])
    times.append((now, None))
    return times


def gtkwave_converts_the_vcd():
    """vcd2fst converts it without a word; fst2vcd gives back every change
    at its time, and the stop."""
    path = record("vcd", "sequence-for-gtkwave.vcd")
    fst = os.path.join(WORK, "sequence.fst")
    result = run(["vcd2fst", path, fst])
    said = (result.stdout + result.stderr).strip()
    if result.returncode != 0 or said:
        raise Failure(f"vcd2fst said: {said} (exit {result.returncode})")
    back = run(["fst2vcd", fst])
    if back.returncode != 0:
        raise Failure(f"fst2vcd failed: {back.stderr}")
    expected = [(time, value) for time, value in SEQUENCE] + [(STOP, None)]
    if changes_in(back.stdout) != expected:
        raise Failure(f"GTKWave's files give {changes_in(back.stdout)}, not {expected}")
    print("clients-test: vcd2fst converted the VCD without a warning, and fst2vcd gives every change back")


def slow_timescale_keeps_each_ticks_value():
    """At 1 ms a tick, each tick holds the value at its end, at its own
    time: 0x41, then 0x03 (0x43 came 10 µs before), then 0x00 (0xFF came
    10 µs before), and the stop a tick on. sigrok-cli reads each."""
    path = record("vcd", "sequence-1ms.vcd", "--timescale", "1ms")
    ticks = [int(line[1:]) for line in open(path) if line.startswith("#")]
    if ticks != [0, 1, 2, 3]:
        raise Failure(f"the ticks at 1 ms are {ticks}, not [0, 1, 2, 3]")
    result = run(["sigrok-cli", "-I", "vcd", "-i", path, "-O", "csv:header=false"])
    if result.returncode != 0 or result.stderr.strip():
        raise Failure(f"sigrok-cli said: {result.stderr.strip()}")
    rows = [line for line in result.stdout.splitlines()
            if line and not line.startswith(("META", "samples", ";", "logic"))]
    values = [sum(int(bit) << line for line, bit in enumerate(row.split(",")[-8:])) for row in rows]
    if values != [0x41, 0x03, 0x00]:
        raise Failure(f"sigrok-cli reads {[hex(value) for value in values]} at 1 ms a sample, not 0x41, 0x3, 0x0")
    print(f"clients-test: at 1 ms a tick, the ticks {ticks} hold their values, which sigrok-cli reads")


def sigrok_reads_the_trigger_wire():
    """With a trigger armed, sigrok-cli reads a ninth channel, named for
    it, high for the one sample where the byte comes to be 0x03."""
    path = record("vcd", "sequence-triggered.vcd", "--trigger", "B=0x03")
    result = run(["sigrok-cli", "-I", "vcd", "-i", path, "-O", "csv:header=false:time=true"])
    if result.returncode != 0 or result.stderr.strip():
        raise Failure(f"sigrok-cli said: {result.stderr.strip()} (exit {result.returncode})")
    listed = run(["sigrok-cli", "-I", "vcd", "-i", path, "--show"]).stdout
    if "declenchement" not in listed:
        raise Failure(f"sigrok-cli lists no trigger's channel: {listed}")
    rows = [line for line in result.stdout.splitlines() if line and not line.startswith(("META", "samples", ";"))]
    high = [time for time, row in enumerate(rows) if row.split(",")[-1] == "1"]
    if high != [1010]:
        raise Failure(f"the trigger's channel is high at {high} µs, not at 1010 only")
    print("clients-test: sigrok-cli reads the trigger's channel, high for the sample it fired at")


def sigrok_reads_sixteen_wires():
    """Port B and Port C read together: sigrok-cli lists sixteen channels,
    PB0 to PC7, and reads each sample's two bytes as recorded. Port C's
    PC7 is a change more before the stop."""
    path = record("vcd", "two-ports.vcd", ports=("Port B", "Port C"), count=5)
    listed = run(["sigrok-cli", "-I", "vcd", "-i", path, "--show"]).stdout
    channels = [f"PB{bit}" for bit in range(8)] + [f"PC{bit}" for bit in range(8)]
    if any(channel not in listed for channel in channels):
        raise Failure(f"sigrok-cli does not list the sixteen lines: {listed}")
    result = run(["sigrok-cli", "-I", "vcd", "-i", path, "-O", "csv:header=false:time=true"])
    if result.returncode != 0 or result.stderr.strip():
        raise Failure(f"sigrok-cli said: {result.stderr.strip()} (exit {result.returncode})")
    rows = [line for line in result.stdout.splitlines() if line and not line.startswith(("META", "samples", ";"))]
    if len(rows) != STOP:
        raise Failure(f"sigrok-cli read {len(rows)} samples, not {STOP}")
    for time, row in enumerate(rows):
        bits = [int(field) for field in row.split(",")[1:]]
        portB = sum(bit << line for line, bit in enumerate(bits[:8]))
        portC = sum(bit << line for line, bit in enumerate(bits[8:16]))
        if (portB, portC) != (value_at(time), value_at(time, SEQUENCE_C)):
            raise Failure(f"sigrok-cli reads {portB:#04x} {portC:#04x} at {time} µs, not"
                          f" {value_at(time):#04x} {value_at(time, SEQUENCE_C):#04x}")
    print(f"clients-test: sigrok-cli read sixteen wires back: {STOP} samples, both bytes as recorded")


def python_reads_the_two_port_csv():
    """Each port's five columns, named after it; a row a pass where either
    byte changed, both bytes in it."""
    path = record("csv", "two-ports.csv", ports=("Port C", "Port B"), count=5)
    with open(path, newline="", encoding="utf-8") as file:
        rows = list(csv.DictReader(file))
    times = sorted({time for time, _ in SEQUENCE} | {time for time, _ in SEQUENCE_C})
    if [row["secondes"] for row in rows] != [f"{time / 1e6:.6f}" for time in times]:
        raise Failure(f"the two-port CSV's rows are at {[row['secondes'] for row in rows]}")
    previous = None
    for row, time in zip(rows, times):
        now = (value_at(time), value_at(time, SEQUENCE_C))
        for port, value, before in zip(("Port B", "Port C"), now, previous or (None, None)):
            changed = "" if before is None else format(before ^ value, "08b")
            if (row[f"décimal {port}"], row[f"hexadécimal {port}"], row[f"bits changés {port}"]) != (
                    str(value), format(value, "02X"), changed):
                raise Failure(f"the row at {time} µs holds for {port} {row}, not {value:#04x}")
        previous = now
    print(f"clients-test: Python's csv module read the two-port CSV back, {len(rows)} rows of both bytes")


def python_reads_the_csv():
    path = record("csv", "sequence.csv")
    with open(path, newline="", encoding="utf-8") as file:
        rows = list(csv.reader(file))
    header = ["heure", "secondes", "port", "décimal", "caractère", "binaire", "hexadécimal", "bits changés"]
    if rows[0] != header:
        raise Failure(f"the CSV's header is {rows[0]}")
    previous = None
    for row, (time, value) in zip(rows[1:], SEQUENCE):
        changed = "" if previous is None else format(previous ^ value, "08b")
        expected = [row[0], f"{time / 1e6:.6f}", "Port B", str(value), row[4], format(value, "08b"),
                    format(value, "02X"), changed]
        if row != expected:
            raise Failure(f"the CSV's row {row} is not {expected}")
        previous = value
    if len(rows) != 1 + len(SEQUENCE):
        raise Failure(f"the CSV has {len(rows) - 1} rows, not {len(SEQUENCE)}")
    print(f"clients-test: Python's csv module read the {len(SEQUENCE)} rows back")


def watch_needs_no_display():
    """The program links no toolkit, and starts with no display at all, as
    from cron or a service: a bad option gets its French refusal."""
    needed = run(["readelf", "-d", WATCH]).stdout
    if "Qt" in needed:
        raise Failure(f"lecport-watch needs a toolkit library: {needed}")
    result = run([WATCH, "--watch", "Port Z"], env={"PATH": "/usr/bin:/bin"})
    if result.returncode != 2 or "« Port Z » n'est pas un port que lecport lit" not in result.stderr:
        raise Failure(f"with no display, lecport-watch said: {result.stderr} (exit {result.returncode})")
    print("clients-test: lecport-watch needs no toolkit and no display")


def watch_keeps_the_keys_to_their_owner():
    """A recording of "Clavier" is readable by its owner only, whatever the
    umask lets; one of port B as the umask lets. Through the watch
    program's own command line and files, over the test's bus: the
    machine's ports are never read."""
    previous = os.umask(0o022)
    try:
        for port, expected in (("Clavier", 0o600), ("Port B", 0o644)):
            path = os.path.join(WORK, f"recording of {port}.txt")
            result = run([RECORDING, "--watch", port, "--count", "0", "--output", path])
            if result.returncode != 0:
                raise Failure(f"the watch of {port} ended with {result.returncode}: {result.stderr}")
            if not os.path.exists(path):
                raise Failure(f"the watch of {port} made no file")
            mode = stat.S_IMODE(os.stat(path).st_mode)
            if mode != expected:
                raise Failure(f"the recording of {port} has mode {mode:04o}, not {expected:04o}")
    finally:
        os.umask(previous)
    print("clients-test: a recording of Clavier is its owner's only, one of Port B as the umask lets")


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    for tool in ("sigrok-cli", "vcd2fst", "fst2vcd", "readelf"):
        if not shutil.which(tool):
            raise Failure(f"{tool} is missing: run scripts/install-deps.sh --tests (sigrok-cli, gtkwave, binutils)")
    sigrok_reads_the_vcd()
    gtkwave_converts_the_vcd()
    slow_timescale_keeps_each_ticks_value()
    sigrok_reads_the_trigger_wire()
    sigrok_reads_sixteen_wires()
    python_reads_the_two_port_csv()
    python_reads_the_csv()
    watch_needs_no_display()
    watch_keeps_the_keys_to_their_owner()
    print("clients-test: PASS")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"clients-test: FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
