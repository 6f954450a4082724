#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The publishing watch, end to end: twenty watches on buses of the test's
own (paced_watch) publish into one loopback mosquitto, read by one
mosquitto_sub. On a machine of two processors, twenty busy polling loops
would starve the broker, so each watch passes every 400 µs (a sleep in its
bus's write) while its port counts a step every 10 ms or every 800 µs.

First, what this machine's broker and subscriber carry at most, from the
leanest client there is (mosquitto_pub -l); then twenty watches at an
easy 2,000 changes a second, for the latency, and at 25,000 offered, for
what gets through.

Then the polling's passes a second with publishing on and off: one watch,
not paced, its port stepping every 1,000, every 100 µs, and at every
pass, in rounds that alternate the two so that the machine's drift falls
on both alike.

Then what gets through: one watch whose port changes at every pass,
against a bare libmosquitto client publishing messages of the same shape
with the same window in flight (bare_publisher), through the same broker,
in alternate rounds; then twenty of each at once.

Then a trigger's alarm: one watch of Port B and Port C, a trigger at each
rise of PB0, from each trigger's pass (its event's time) to its event's
arrival at the subscriber, which comes once the broker has it.

Exits non-zero only where a change or an event is lost, never for a time.

    publish-bench.py PACED_WATCH BARE_PUBLISHER WORK_FOLDER [--short]
"""

import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from mosquitto import BOUND, Broker, Failure, end_subscriber  # noqa: E402

PACED_WATCH, BARE_PUBLISHER, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
SHORT = "--short" in sys.argv[4:]
BENCHES = 5 if SHORT else 20
SECONDS = 1 if SHORT else 5
ROUNDS = 1 if SHORT else 5
PASS_US = 400


def watch(bench, step_us, pass_us, seconds, *publishing):
    return subprocess.Popen([PACED_WATCH, str(step_us), str(pass_us), "--watch", "Port B", "--duration", str(seconds), "--output", "/dev/null",
                             *(("--bench", bench, *publishing) if publishing else ())],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def summary_of(process):
    _, said = process.communicate(timeout=BOUND + SECONDS)
    if process.returncode != 0:
        raise Failure(f"a watch ended with {process.returncode}: {said}")
    return said


def number_before(word, said):
    found = re.search(r"([\d  \u202f]+) " + word, said)
    if not found:
        raise Failure(f"no « {word} » in the summary: {said}")
    return int(re.sub(r"\D", "", found.group(1)))


def arrivals(path):
    """(arrival, bench, change) for each line mosquitto_sub wrote."""
    read = []
    with open(path) as lines:
        for line in lines:
            arrival, topic, payload = line.rstrip("\n").split(" ", 2)
            read.append((float(arrival), topic.split("/")[2], json.loads(payload)))
    return read


def subscribed(broker, path, topic):
    return subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t", topic,
                             "-F", "%U %t %p"], stdout=open(path, "w"))


def wait_for_lines(path, count):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        with open(path) as lines:
            if sum(1 for _ in lines) >= count:
                return
        time.sleep(0.1)


def ceiling(broker):
    """What this machine's broker and subscriber carry at most: the same
    payloads from mosquitto_pub -l, the leanest client there is."""
    received = os.path.join(WORK, "ceiling")
    subscriber = subscribed(broker, received, "plafond/#")
    time.sleep(0.5)
    count = 5000 if SHORT else 30000
    payload = '{"bits_changes":"0 1","heure":"2026-12-17T10:04:58.657410+00:00","numero":%d,"secondes":0.0,"valeur":3}'
    lines = "".join(payload % n + "\n" for n in range(count))
    started = time.monotonic()
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t", "plafond/x", "-l"],
                   input=lines, text=True, check=True, timeout=BOUND)
    wait_for_lines(received, count)
    rate = count / (time.monotonic() - started)
    end_subscriber(subscriber)
    return rate


def end_to_end(broker, step_us, pass_us, name):
    """Twenty watches at once, their changes as the subscriber reads them:
    every change the broker acknowledged arrives, once or more, in order."""
    received = os.path.join(WORK, name)
    subscriber = subscribed(broker, received, f"homie/5/+/port-b/change")
    time.sleep(0.5)
    watches = {f"{name}-{n:02d}": watch(f"{name}-{n:02d}", step_us, pass_us, SECONDS, "--publish", broker.url())
               for n in range(BENCHES)}
    said = {bench: summary_of(process) for bench, process in watches.items()}
    published = {bench: number_before("changements publiés", text) for bench, text in said.items()}
    unsent = {bench: number_before("changements n'ont pas pu", text) if "n'ont pas pu" in text else 0
              for bench, text in said.items()}
    wait_for_lines(received, sum(published.values()))
    time.sleep(0.5)
    end_subscriber(subscriber)
    read = arrivals(received)
    numbers = {bench: [] for bench in watches}
    latencies = []
    for arrival, bench, change in read:
        numbers[bench].append(change["numero"])
        latencies.append(arrival - datetime.datetime.fromisoformat(change["heure"]).timestamp())
    lost = {bench: sorted(set(range(published[bench])) - set(numbers[bench]))[:5] for bench in watches}
    disordered = [bench for bench in watches if numbers[bench] != sorted(numbers[bench])]
    if any(lost.values()) or disordered:
        raise Failure(f"acknowledged changes lost {lost}, out of order on {disordered}")
    arrived = [a for a, _, _ in read]
    latencies.sort()
    return {
        "offered": BENCHES * 1e6 / step_us,
        "received": len({(bench, change["numero"]) for _, bench, change in read}),
        "unsent": sum(unsent.values()),
        "duplicates": len(read) - len({(bench, change["numero"]) for _, bench, change in read}),
        "per_second": len(read) / (max(arrived) - min(arrived)),
        "median_ms": statistics.median(latencies) * 1000,
        "p99_ms": latencies[int(len(latencies) * 0.99)] * 1000,
    }


def trigger_latency(broker):
    """From each trigger's pass to its event at the subscriber: every event
    once, in order; the median and the 99th percentile."""
    received = os.path.join(WORK, "declenchements")
    subscriber = subscribed(broker, received, "homie/5/banc-alarme/port-b/declenchement")
    time.sleep(0.5)
    said = summary_of(subprocess.Popen(
        [PACED_WATCH, "2000", "0", "--watch", "Port B", "--watch", "Port C", "--duration", str(SECONDS), "--output",
         "/dev/null", "--trigger", "PB0=r", "--publish", broker.url(), "--bench", "banc-alarme"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
    fired = number_before("déclenchements", said)
    wait_for_lines(received, fired)
    end_subscriber(subscriber)
    events = arrivals(received)
    if [event["numero"] for _, _, event in events] != list(range(1, fired + 1)):
        raise Failure(f"the {fired} trigger events did not each arrive once, in order")
    latencies = sorted(arrival - datetime.datetime.fromisoformat(event["heure"]).timestamp()
                       for arrival, _, event in events)
    return fired, statistics.median(latencies) * 1000, latencies[int(len(latencies) * 0.99)] * 1000


def passes_on_and_off(broker, step_us):
    """The medians of the polling's passes a second, publishing on and off,
    the port stepping every step_us, in rounds that alternate the two."""
    on, off = [], []
    for _ in range(ROUNDS):
        off.append(number_before("passages par seconde", summary_of(watch("banc-seul", step_us, 0, SECONDS))))
        on.append(number_before("passages par seconde",
                                summary_of(watch("banc-seul", step_us, 0, SECONDS, "--publish", broker.url()))))
    return statistics.median(on) / statistics.median(off), on, off


def delivered(broker, benches):
    """Changes a second the broker acknowledged, in all, from that many
    watches whose ports change at every pass, each sending as fast as the
    broker takes; and from as many bare libmosquitto clients, as many
    messages each as a watch got through. Both are timed alike, from the
    first process started to the last ended, connections and stops
    included. Many watches pass every PASS_US, as the end to end case
    does: their busy polling would otherwise take the processors from the
    broker, which the bare clients do not."""
    started = time.monotonic()
    watches = [watch(f"debit-{n:02d}", 1, 0 if benches == 1 else PASS_US, SECONDS, "--publish", broker.url())
               for n in range(benches)]
    said = [summary_of(process) for process in watches]
    published = [number_before("changements publiés", text) for text in said]
    ours = sum(published) / (time.monotonic() - started)
    counts = [max(count, 1000) for count in published]
    started = time.monotonic()
    processes = [subprocess.Popen([BARE_PUBLISHER, "127.0.0.1", str(broker.port), f"nu/{n}", str(count)])
                 for n, count in enumerate(counts)]
    for process in processes:
        if process.wait(timeout=BOUND * 4) != 0:
            raise Failure(f"bare_publisher ended with {process.returncode}")
    return ours, sum(counts) / (time.monotonic() - started)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    broker = Broker(os.path.join(WORK, "broker"),
                    "allow_anonymous true\npersistence false\nmax_queued_messages 0\nmax_inflight_messages 0\n")
    try:
        most = ceiling(broker)
        flows = [end_to_end(broker, step, PASS_US, name) for step, name in ((10000, "calme"), (800, "charge"))]
        ratios = [(step, *passes_on_and_off(broker, step)) for step in (1000, 100, 1)]
        alarms = trigger_latency(broker)
        load = os.getloadavg()
        throughput = []
        for benches in (1, BENCHES):
            rounds = [delivered(broker, benches) for _ in range(1 if SHORT else 3)]
            throughput.append((benches, rounds))
    except Failure as failure:
        print(f"publish-bench: FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        broker.stop()
    print(f"mosquitto_pub -l to the broker to mosquitto_sub, at QoS 1: {most:.0f} messages a second,"
          " this machine's ceiling")
    for flow in flows:
        print(f"{BENCHES} watches, {flow['offered']:.0f} changes a second offered, a pass every {PASS_US} µs,"
              f" {SECONDS} s:")
        print(f"  {flow['received']} changes arrived, every one acknowledged among them, in order;"
              f" {flow['unsent']} unsent at the stops, {flow['duplicates']} delivered twice")
        print(f"  {flow['per_second']:.0f} changes a second end to end (goal ≥ 20000), {flow['per_second'] / most:.2f}"
              " of the ceiling")
        print(f"  latency to the subscriber: median {flow['median_ms']:.2f} ms,"
              f" 99th percentile {flow['p99_ms']:.2f} ms (goal ≤ 10)")
    for step, ratio, on, off in ratios:
        every = "at every pass" if step == 1 else f"every {step} µs"
        print(f"one watch not paced, a change {every}, {ROUNDS} rounds of {SECONDS} s each way:")
        print(f"  passes a second, publishing on / off: {ratio:.3f} (goal ≥ 0.95); on {on}, off {off}")
    print(f"one watch of two ports, {alarms[0]} triggers over {SECONDS} s: from a trigger's pass to its event at the"
          f" subscriber, median {alarms[1]:.2f} ms, 99th percentile {alarms[2]:.2f} ms (goal ≤ 10)")
    print(f"the machine's load as the throughput was measured: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f},"
          f" on {os.cpu_count()} processors")
    for benches, rounds in throughput:
        ratios_delivered = ", ".join(f"{ours / bare:.2f}" for ours, bare in rounds)
        paced = "" if benches == 1 else f", a pass every {PASS_US} µs"
        print(f"{benches} watch{'es' if benches > 1 else ''} whose port changes at every pass{paced}, against as many bare"
              f" libmosquitto clients, a window of 1,000 in flight: {ratios_delivered} of what they deliver"
              f" (goal ≥ 0.95); {', '.join(f'{ours:.0f} / {bare:.0f}' for ours, bare in rounds)} a second")
    return 0


if __name__ == "__main__":
    sys.exit(main())
