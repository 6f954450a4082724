#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
""""Bancs du réseau" under load: fifty watches on buses of the test's own
(paced_watch), each port counting a step every 10 ms, publish 100 changes a
second each into one loopback mosquitto, the window open on it
(benches_window), every row shown. Each watch passes every 5 ms (a sleep in
its bus's write), so that fifty loops leave two processors to the broker
and the window.

Every change each watch says it published must be in its bench's history;
the window's repaints, every 100 ms, are timed: median and worst, on the
wall clock and in the window's own processor time; then 50 more once the
watches have ended, what a repaint costs on a machine left to the window.

Then fifty benches whose numbers skip every tenth change, 100 changes a
second each, published by mosquitto_pub -l as a watch would write them,
with the first bench's chronogram open: every gap is hatched, on the
strips and in the chronogram, and the window's event loop must still come
to a timer of 10 ms no more than 100 ms late.

Exits non-zero only where a change is lost, never for a time.

    benches-bench.py PACED_WATCH BENCHES_WINDOW WORK_FOLDER [--short]
"""

import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from mosquitto import BOUND, Broker, Failure  # noqa: E402

PACED_WATCH, WINDOW, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
SHORT = "--short" in sys.argv[4:]
BENCHES = 5 if SHORT else 50
SECONDS = 2 if SHORT else 20
PROBE = json.dumps({"homie": "5.0", "name": "Sonde", "nodes": {"port-b": {"type": "lecport-port"}}})


def published(said):
    found = re.search(r"([\d\u202f ]+) changements publiés", said)
    if not found:
        raise Failure(f"a watch did not say what it published: {said}")
    return int(re.sub(r"\D", "", found.group(1)))


def gaps(broker):
    """The window's event loop, late or not, with fifty benches whose
    numbers skip every tenth change and a chronogram open."""
    names = [f"trou-{n:02d}" for n in range(BENCHES)]
    for name in names:
        description = json.dumps({"homie": "5.0", "name": name, "nodes": {"port-b": {"type": "lecport-port"}}})
        for topic, payload in (("$description", description), ("$state", "ready")):
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-r", "-q", "1",
                            "-t", f"homie/5/{name}/{topic}", "-m", payload], check=True, timeout=BOUND)
    window = subprocess.Popen([WINDOW, str(broker.port), names[0]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    publishers = [subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                                    "-t", f"homie/5/{name}/port-b/change", "-l"], stdin=subprocess.PIPE, text=True)
                  for name in names]
    try:
        if window.stdout.readline().strip() != "subscribed":
            raise Failure("the window did not show the probe's bench")
        number = 0
        started = time.monotonic()
        tick = started
        while tick - started < SECONDS:
            heure = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="microseconds")
            line = json.dumps({"bits_changes": "", "heure": heure, "numero": number, "secondes": tick - started,
                               "valeur": number % 256}) + "\n"
            for publisher in publishers:
                publisher.stdin.write(line)
                publisher.stdin.flush()
            # Every tenth change is missing.
            number += 2 if number % 10 == 8 else 1
            tick += 0.01
            time.sleep(max(0.0, tick - time.monotonic()))
        for publisher in publishers:
            publisher.stdin.close()
            publisher.wait(timeout=BOUND)
        out, _ = window.communicate("fin\n", timeout=BOUND)
        if window.returncode != 0:
            raise Failure(f"the window ended with {window.returncode}")
    finally:
        for process in (window, *publishers):
            if process.poll() is None:
                process.kill()
    return json.loads(out.strip().splitlines()[-1])


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    broker = Broker(os.path.join(WORK, "broker"), "allow_anonymous true\npersistence false\nmax_queued_messages 0\n")
    # A bench retained before the window comes: once the window shows it,
    # its subscriptions hold, and no change published after is missed.
    for topic, payload in (("$state", "disconnected"), ("$description", PROBE)):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-r", "-q", "1",
                        "-t", f"homie/5/sonde/{topic}", "-m", payload], check=True, timeout=BOUND)
    window = subprocess.Popen([WINDOW, str(broker.port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    try:
        if window.stdout.readline().strip() != "subscribed":
            raise Failure("the window did not show the probe's bench")
        watches = {f"banc-{n:02d}": subprocess.Popen(
            [PACED_WATCH, "10000", "5000", "--watch", "Port B", "--duration", str(SECONDS), "--output", "/dev/null",
             "--publish", broker.url(), "--bench", f"banc-{n:02d}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) for n in range(BENCHES)}
        sent = {}
        for bench, process in watches.items():
            _, said = process.communicate(timeout=SECONDS + BOUND)
            if process.returncode != 0:
                raise Failure(f"{bench} ended with {process.returncode}: {said}")
            sent[bench] = published(said)
        out, _ = window.communicate("fin\n", timeout=BOUND)
        if window.returncode != 0:
            raise Failure(f"the window ended with {window.returncode}")
        skipping = gaps(broker)
    finally:
        if window.poll() is None:
            window.kill()
        broker.stop()
    seen = json.loads(out.strip().splitlines()[-1])
    lost = {bench: (count, seen["benches"].get(bench, 0)) for bench, count in sent.items()
            if seen["benches"].get(bench, 0) != count}
    total = sum(sent.values())
    print(f"benches-bench: {BENCHES} benches, {total} changes published in {SECONDS} s "
          f"({total / SECONDS:.0f}/s), {total - sum(c for c, _ in lost.values()) + sum(s for _, s in lost.values())}"
          f" in the histories")
    for phase, what in (("loaded", "with the benches publishing"), ("quiet", "once they have ended")):
        times = seen[phase]
        print(f"benches-bench: {times['repaints']} repaints of the whole window ({seen['rows_shown']} rows shown) {what}:"
              f" median {times['median_ms']:.2f} ms, worst {times['worst_ms']:.2f} ms on the wall clock;"
              f" of the window's processor time, median {times['processor_median_ms']:.2f} ms,"
              f" worst {times['processor_worst_ms']:.2f} ms")
    print(f"benches-bench: the window's peak resident memory: {seen['peak_mib']:.0f} MiB")
    late = seen["lateness"]
    print(f"benches-bench: its event loop, to a timer of 10 ms: median {late['median_ms']:.2f} ms late,"
          f" 99th percentile {late['p99_ms']:.2f} ms, worst {late['worst_ms']:.2f} ms")
    late = skipping["lateness"]
    print(f"benches-bench: {BENCHES} benches whose numbers skip every tenth change, 100 a second each, a chronogram"
          f" open: the event loop median {late['median_ms']:.2f} ms late, 99th percentile {late['p99_ms']:.2f} ms,"
          f" worst {late['worst_ms']:.2f} ms (goal ≤ 100)")
    if lost:
        raise Failure("changes missing from the histories (published, kept): "
                      + ", ".join(f"{bench} {pair}" for bench, pair in sorted(lost.items())))
    print("benches-bench: PASS")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"benches-bench: FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
