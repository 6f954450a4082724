#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The watch publishing to a real broker: Debian's mosquitto, started here on
a free loopback port with a configuration of the test's own, never a system
service; and read back by mosquitto_sub, a client not ours.

Every watch runs over a bus of the test's own (watch_recording's known
sequence, or paced_watch's counting port), never the machine's ports.

    broker-test.py WATCH_RECORDING PACED_WATCH WORK_FOLDER
"""

import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from mosquitto import BOUND, Broker, Failure, Proxy, Subscriber, broker_folder, free_port  # noqa: E402

RECORDING, PACED_WATCH, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "examples", "mosquitto")


def payloads(lines, topic_end):
    return [line.split(" ", 1)[1] for line in lines if line.split(" ", 1)[0].endswith(topic_end)]


def numbers_of(lines):
    return [json.loads(payload)["numero"] for payload in payloads(lines, "/change")]


def watch(*options, paced=None, environment=None):
    """The watch program, as a process: over the known sequence, or a port
    that counts a step every `paced` milliseconds."""
    command = ([PACED_WATCH, str(int(paced * 1000)), "200"] if paced else [RECORDING]) + list(options)
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            env=None if environment is None else {**os.environ, **environment})


def number_in(said, words):
    """The number the summary gives before words: « 1 234 changements »."""
    found = re.search(r"([\d\u202f]+(?:,\d+)?) " + words, said)
    if not found:
        raise Failure(f"no « {words} » in the summary: {said}")
    return float(found.group(1).replace("\u202f", "").replace(",", "."))


def first_seen(numbers):
    """Each number at its first arrival, in the order they came."""
    seen, order = set(), []
    for number in numbers:
        if number not in seen:
            seen.add(number)
            order.append(number)
    return order


def ended(process, timeout=BOUND):
    try:
        _, said = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure(f"the watch did not end within {timeout} s")
    return process.returncode, said


def every_change_once_in_order(broker):
    """The known sequence, each change once and in order with the CSV's
    fields; a subscriber that comes later gets the value and the state at
    once, retained."""
    subscriber = Subscriber(broker, "homie/5/banc-seq/#")
    status, said = ended(watch("--watch", "Port B", "--count", "4", "--publish", broker.url(), "--bench", "banc-seq"))
    if status != 0:
        raise Failure(f"the watch ended with {status}: {said}")
    subscriber.wait_for(lambda lines: "homie/5/banc-seq/$state disconnected" in lines, "$state disconnected")
    lines = subscriber.stop()
    changes = [json.loads(payload) for payload in payloads(lines, "/change")]
    if [change["valeur"] for change in changes] != [0x41, 0x43, 0x03, 0xFF, 0x00]:
        raise Failure(f"the changes published are {changes}")
    if [change["numero"] for change in changes] != [0, 1, 2, 3, 4]:
        raise Failure(f"the changes' numbers are {[change['numero'] for change in changes]}")
    if [change["bits_changes"] for change in changes] != ["", "00000010", "01000000", "11111100", "11111111"]:
        raise Failure(f"the changed bits are {[change['bits_changes'] for change in changes]}")
    if [round(change["secondes"] * 1e6) for change in changes] != [0, 1000, 1010, 2500, 2510]:
        raise Failure(f"the seconds are {[change['secondes'] for change in changes]}")
    if payloads(lines, "/$state") != ["init", "ready", "disconnected"]:
        raise Failure(f"the states are {payloads(lines, '/$state')}")
    description = json.loads(payloads(lines, "/$description")[0])
    if description["homie"] != "5.0" or "port-b" not in description["nodes"]:
        raise Failure(f"the description is {description}")
    if "publication sur" not in said or "5 changements publiés" not in said:
        raise Failure(f"the summary says: {said}")

    # A bench still reading, and a viewer that comes afterwards.
    running = watch("--watch", "Port B", "--duration", "30", "--publish", broker.url(), "--bench", "banc-later",
                    paced=50)
    early = Subscriber(broker, "homie/5/banc-later/$state")
    early.wait_for(lambda lines: "homie/5/banc-later/$state ready" in lines, "the bench ready")
    early.stop()
    later = Subscriber(broker, "homie/5/banc-later/#", "-W", "2")
    later.wait_for(lambda lines: any(line.startswith("homie/5/banc-later/port-b/value ") for line in lines)
                   and "homie/5/banc-later/$state ready" in lines, "the retained value and ready")
    later.stop()
    running.send_signal(signal.SIGTERM)
    ended(running)
    print("broker-test: every change once and in order, with its fields; a later viewer has the value and ready at once")


def lost_when_killed_disconnected_when_stopped(broker):
    """SIGKILL: the broker's last will says lost, within the keep-alive.
    A stop: disconnected."""
    for name, stop, expected in (("banc-kill", signal.SIGKILL, "lost"), ("banc-term", signal.SIGTERM, "disconnected")):
        running = watch("--watch", "Port B", "--duration", "60", "--publish", broker.url(), "--bench", name, paced=20)
        state = Subscriber(broker, f"homie/5/{name}/$state")
        state.wait_for(lambda lines: f"homie/5/{name}/$state ready" in lines, f"{name} ready")
        sent = time.monotonic()
        running.send_signal(stop)
        ended(running)
        state.wait_for(lambda lines: f"homie/5/{name}/$state {expected}" in lines, f"{name} {expected}")
        waited = time.monotonic() - sent
        state.stop()
        if expected == "lost" and waited > 1.5 * 5 + 2:
            raise Failure(f"lost came {waited:.1f} s after the kill, past the keep-alive")
        print(f"broker-test: {stop.name}: $state {expected}, {waited:.1f} s after")


def restart(broker, queue, name):
    """The broker stopped and started again during a reading: what the
    bench queued meanwhile, up to its bound. Stopped, not killed: a broker
    killed loses what it acknowledged since it last saved, which the
    subscriber, behind on a busy machine, had not had yet; a stop saves
    it, so that what the subscriber misses is what the bench dropped."""
    subscriber = Subscriber(broker, f"homie/5/{name}/#", "-c", "-i", f"viewer-{name}")
    running = watch("--watch", "Port B", "--duration", "6", "--publish", broker.url(), "--bench", name,
                    "--publish-queue", str(queue), paced=20)
    subscriber.wait_for(lambda lines: len(numbers_of(lines)) >= 20, "the first changes")
    broker.stop()
    time.sleep(2)
    broker.start()
    status, said = ended(running)
    if status != 0:
        raise Failure(f"the watch ended with {status}: {said}")
    subscriber.wait_for(lambda lines: f"homie/5/{name}/$state disconnected" in lines, "$state disconnected")
    lines = subscriber.stop()
    return numbers_of(lines), payloads(lines, "/dropped"), said


def nothing_lost_through_a_restart(broker):
    numbers, _, said = restart(broker, 1_000_000, "banc-restart")
    unique = sorted(set(numbers))
    if unique != list(range(len(unique))):
        missing = sorted(set(range(max(numbers) + 1)) - set(numbers))
        raise Failure(f"changes lost through the restart: missing {missing[:20]}")
    # A change whose acknowledgement the stop cut off is sent again, as
    # QoS 1 must, after what the broker had queued since: only its first
    # arrival is in order.
    order = first_seen(numbers)
    if order != unique:
        late = next(a for a, b in zip(order, order[1:]) if b < a)
        raise Failure(f"through the restart, change {late} came before an earlier one")
    if "le courtier a manqué" not in said:
        raise Failure(f"the summary does not say the broker was away: {said}")
    print(f"broker-test: the broker stopped and started again: {len(unique)} changes, every one, each first"
          f" arrived in order ({len(numbers) - len(unique)} seen twice, as QoS 1 may)")


def small_bound_drops_exactly_what_it_says(broker):
    numbers, dropped, said = restart(broker, 10, "banc-small")
    missing = len(set(range(max(numbers) + 1)) - set(numbers))
    published = int(dropped[-1]) if dropped else 0
    told = said.split(" changements, les plus anciens, perdus")[0].rsplit(" ", 1)[-1].replace("\u202f", "")
    if not missing or missing != published or str(published) != told:
        raise Failure(f"{missing} changes missed, {published} published as dropped, the summary says {told}: {said}")
    print(f"broker-test: with a bound of 10, {missing} changes dropped: as many as published and summarised")


def announced_again_to_a_broker_that_forgot(broker):
    """A broker that keeps nothing, killed and started again: once the
    bench is back, a viewer finds it described, its value and ready, as at
    its first connection."""
    running = watch("--watch", "Port B", "--duration", "30", "--publish", broker.url(), "--bench", "banc-forgot",
                    paced=20)
    first = Subscriber(broker, "homie/5/banc-forgot/$state")
    first.wait_for(lambda lines: "homie/5/banc-forgot/$state ready" in lines, "the bench ready")
    first.stop()
    broker.kill()
    broker.start()
    viewer = Subscriber(broker, "homie/5/banc-forgot/#")
    viewer.wait_for(lambda lines: "homie/5/banc-forgot/$state ready" in lines
                    and any("/$description " in line for line in lines)
                    and any("/port-b/value " in line for line in lines), "the bench described, its value and ready")
    viewer.stop()
    running.send_signal(signal.SIGTERM)
    status, said = ended(running)
    if status != 0 or "le courtier a manqué" not in said:
        raise Failure(f"the watch ended with {status}: {said}")
    print("broker-test: a broker that forgot everything finds the bench described, its value and ready again")


def trigger_events_arrive_once_in_order(broker):
    """Each trigger is an event of its own on the broker: mosquitto_sub
    gets each once, in order, with its byte, and as many as the summary
    counts."""
    events = Subscriber(broker, "homie/5/banc-trig/port-b/declenchement")
    running = watch("--watch", "Port B", "--duration", "2", "--publish", broker.url(), "--bench", "banc-trig",
                    "--trigger", "PB0=r", paced=20)
    status, said = ended(running)
    if status != 0:
        raise Failure(f"the watch ended with {status}: {said}")
    counted = int(number_in(said, "déclenchements"))
    events.wait_for(lambda lines: len(lines) >= counted, f"{counted} trigger events")
    received = [json.loads(line.split(" ", 1)[1]) for line in events.stop()]
    numbers = [event["numero"] for event in received]
    if numbers != list(range(1, counted + 1)):
        raise Failure(f"the trigger events came numbered {numbers}, not 1 to {counted} once each")
    if any(event["valeur"] % 2 != 1 or event["condition"] != "PB0=r" for event in received):
        raise Failure(f"a trigger event holds another byte or condition: {received[:5]}")
    print(f"broker-test: {counted} trigger events, each once and in order, each with its odd byte")


def two_ports_are_one_bench(broker):
    """Port B and Port C read together: one bench, a node each with the
    changes of its own byte; each trigger's event once, in order, with
    both bytes of its pass."""
    events = Subscriber(broker, "homie/5/banc-duo/#")
    running = watch("--watch", "Port B", "--watch", "Port C", "--duration", "2", "--publish", broker.url(),
                    "--bench", "banc-duo", "--trigger", "PB0=r", paced=20)
    status, said = ended(running)
    if status != 0:
        raise Failure(f"the watch ended with {status}: {said}")
    counted = int(number_in(said, "déclenchements"))
    events.wait_for(lambda lines: sum("/declenchement " in line for line in lines) >= counted,
                    f"{counted} trigger events")
    received, changes = [], {"port-b": [], "port-c": []}
    for line in events.stop():
        topic, payload = line.split(" ", 1)
        if topic.endswith("/declenchement"):
            received.append(json.loads(payload))
        elif topic.endswith("/change"):
            changes[topic.split("/")[3]].append(json.loads(payload)["valeur"])
    numbers = [event["numero"] for event in received]
    if numbers != list(range(1, counted + 1)):
        raise Failure(f"the trigger events came numbered {numbers}, not 1 to {counted} once each")
    for event in received:
        portB, portC = event["octets"]["port-b"], event["octets"]["port-c"]
        # Port C, read just after Port B in the same pass, counts half as fast.
        if portB % 2 != 1 or event["valeur"] != portB or portC not in (portB // 2, (portB + 1) // 2):
            raise Failure(f"a trigger event holds other bytes: {event}")
    if any(len(values) < 10 or values != sorted(set(values)) for values in changes.values()):
        raise Failure(f"each node's changes are not its own byte's, once each: {changes}")
    print(f"broker-test: two ports, one bench: {len(changes['port-b'])} and {len(changes['port-c'])} changes,"
          f" {counted} trigger events with both bytes")


def two_watches_of_one_host(broker):
    """Port B and Port C on one host, neither named: two benches, two
    clients, each connected once from its start to its stop."""
    # Not the retained states of the benches before.
    subscriber = Subscriber(broker, "homie/5/+/$state", "-R")
    watches = [watch("--watch", port, "--duration", "4", "--publish", broker.url(), paced=20)
               for port in ("Port B", "Port C")]
    for process in watches:
        status, said = ended(process)
        if status != 0:
            raise Failure(f"a watch ended with {status}: {said}")
    subscriber.wait_for(lambda lines: sum(line.endswith(" disconnected") for line in lines) >= 2, "both stopped")
    lines = subscriber.stop()
    states = {}
    for line in lines:
        topic, state = line.split(" ", 1)
        states.setdefault(topic.split("/")[2], []).append(state)
    if len(states) != 2 or any(sequence != ["init", "ready", "disconnected"] for sequence in states.values()):
        raise Failure(f"the two watches' states are {states}")
    print(f"broker-test: two watches of one host are two benches, {sorted(states)}, each connected once")


def resends_in_order_after_cuts(broker):
    """The link cut three times under a watch that changes every
    millisecond: whatever was on its way comes again before anything
    newer, so that each change first arrives in the reading's order."""
    proxy = Proxy(broker)
    try:
        subscriber = Subscriber(broker, "homie/5/banc-cut/port-b/change")
        running = watch("--watch", "Port B", "--duration", "8", "--publish", proxy.url(), "--bench", "banc-cut",
                        paced=1)
        for cut in range(3):
            subscriber.wait_for(lambda lines: len(lines) >= 300 * (cut + 1), f"changes before cut {cut + 1}")
            proxy.cut()
        status, said = ended(running)
        if status != 0:
            raise Failure(f"the watch ended with {status}: {said}")
        subscriber.wait_for(lambda lines: len(lines) >= number_in(said, "changements publiés"), "every change")
        numbers = numbers_of(subscriber.stop())
    finally:
        proxy.close()
    order = first_seen(numbers)
    if order != sorted(order):
        late = next(a for a, b in zip(order, order[1:]) if b < a)
        raise Failure(f"after a cut, change {late} came before an earlier one")
    print(f"broker-test: three cuts, {len(order)} changes, each first arrived in order")


def outage_counted_as_the_subscriber_sees_it(broker):
    """A link that hangs for 3 s, short of the keep-alive, under a watch
    changing 100 times a second: the summary's time away is the silence
    the subscriber saw, and the changes it says waited are those the
    subscriber got more than a second late."""
    proxy = Proxy(broker)
    try:
        arrivals = []
        subscriber = Subscriber(broker, "homie/5/banc-stall/port-b/change")
        running = watch("--watch", "Port B", "--duration", "7", "--publish", proxy.url(), "--bench", "banc-stall",
                        paced=10)
        subscriber.wait_for(lambda lines: len(lines) >= 100, "the first changes")
        proxy.stall()
        time.sleep(3)
        proxy.resume()
        status, said = ended(running)
        if status != 0:
            raise Failure(f"the watch ended with {status}: {said}")
        subscriber.wait_for(lambda lines: len(lines) >= number_in(said, "changements publiés"), "every change")
        arrivals = subscriber.stop_with_times()
    finally:
        proxy.close()
    silence = max(later - earlier for (earlier, _), (later, _) in zip(arrivals, arrivals[1:]))
    late = sum(arrived - datetime.datetime.fromisoformat(json.loads(line.split(" ", 1)[1])["heure"]).timestamp() > 1
               for arrived, line in arrivals)
    away = number_in(said, "s en tout")
    waited = number_in(said, "changements l'ont attendu")
    if abs(away - silence) > 0.5 or abs(waited - late) > max(10, late * 0.15):
        raise Failure(f"the summary says {away} s away and {waited} late; the subscriber saw {silence:.1f} s of"
                      f" silence and {late} late: {said}")
    print(f"broker-test: a 3 s stall: {away} s away and {int(waited)} late, as the subscriber saw"
          f" ({silence:.1f} s, {late})")


def stops_within_their_bound():
    """A stop while the first connection waits on a broker that never
    answers, and one while the broker hangs mid-reading: each ends within
    its bound, with its summary. The client's thread must be ended before
    the process is: one left running crashed it in its exit, often and not
    always, so the stop comes at several moments."""
    for awaited in (0.7, 1.0, 1.5):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        try:
            running = watch("--watch", "Port B", "--publish", f"mqtt://127.0.0.1:{silent.getsockname()[1]}",
                            "--bench", "banc-wait", paced=20)
            time.sleep(awaited)
            asked = time.monotonic()
            running.send_signal(signal.SIGINT)
            status, said = ended(running, timeout=10)
            waited = time.monotonic() - asked
        finally:
            silent.close()
        if status != 0 or "arrêté pendant la connexion au courtier" not in said or waited > 1.5:
            raise Failure(f"a stop {awaited} s into awaiting the broker took {waited:.1f} s, status {status}:"
                          f" {said}")
    print(f"broker-test: Ctrl+C while the broker is awaited: ended {waited:.1f} s after, with its summary")


def stop_with_the_broker_hanging(broker):
    proxy = Proxy(broker)
    try:
        running = watch("--watch", "Port B", "--duration", "60", "--publish", proxy.url(), "--bench", "banc-hang",
                        paced=10)
        state = Subscriber(broker, "homie/5/banc-hang/$state")
        state.wait_for(lambda lines: "homie/5/banc-hang/$state ready" in lines, "banc-hang ready")
        proxy.stall()
        time.sleep(0.5)
        asked = time.monotonic()
        running.send_signal(signal.SIGTERM)
        status, said = ended(running, timeout=20)
        took = time.monotonic() - asked
        proxy.resume()
        state.wait_for(lambda lines: lines[-1] in ("homie/5/banc-hang/$state lost",
                                                   "homie/5/banc-hang/$state disconnected"), "the bench gone")
        state.stop()
    finally:
        proxy.close()
    # The documented five seconds, and the process's own end.
    if status != 0 or took > 5.7 or "n'ont pas pu être envoyés avant l'arrêt" not in said:
        raise Failure(f"a stop with the broker hanging took {took:.1f} s, status {status}: {said}")
    print(f"broker-test: a stop with the broker hanging ended {took:.1f} s after, what it could not send said")


def certificates(folder):
    """A CA and a server certificate for localhost, another CA, and a
    certificate of the first CA for another name."""
    def run(*command):
        subprocess.run(command, check=True, capture_output=True, cwd=folder, timeout=BOUND)

    for ca in ("ca", "other-ca"):
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", f"{ca}.key",
            "-out", f"{ca}.crt", "-subj", f"/CN=lecport test {ca}")
    for name, ca, san in (("server", "ca", "DNS:localhost,IP:127.0.0.1"), ("elsewhere", "ca", "DNS:elsewhere.example"),
                          ("stranger", "other-ca", "DNS:localhost,IP:127.0.0.1")):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", f"/CN={name}")
        with open(os.path.join(folder, f"{name}.ext"), "w") as extension:
            extension.write(f"subjectAltName={san}\n")
        run("openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.crt", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-days", "2", "-out", f"{name}.crt", "-extfile", f"{name}.ext")
        # mosquitto started by root becomes the user mosquitto: the test's
        # throwaway keys are everyone's to read, in a folder it can reach.
        os.chmod(os.path.join(folder, f"{name}.key"), 0o644)


def refusals():
    """Each way the broker cannot be had ends the watch with its own message
    and status, within the bound; a credentials file others may read is
    refused before anything."""
    folder = broker_folder(os.path.join(WORK, "tls"))
    certificates(folder)
    passwords = os.path.join(folder, "passwords")
    subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "banc", "s3cret"], check=True, capture_output=True,
                   timeout=BOUND)
    os.chmod(passwords, 0o644)
    brokers = {}
    for name in ("server", "elsewhere", "stranger"):
        brokers[name] = Broker(os.path.join(WORK, f"tls-{name}"), f"cafile {folder}/ca.crt\ncertfile {folder}/{name}.crt\n"
                                              f"keyfile {folder}/{name}.key\nallow_anonymous false\n"
                                              f"password_file {passwords}\n")
    good = os.path.join(folder, "good")
    wrong = os.path.join(folder, "wrong")
    readable = os.path.join(folder, "readable")
    for path, password, mode in ((good, "s3cret", 0o600), (wrong, "nope", 0o600), (readable, "s3cret", 0o644)):
        with open(path, "w") as file:
            file.write(f"utilisateur = banc\nmot-de-passe = {password}\n")
        os.chmod(path, mode)
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen()
    closed = free_port()
    ca = ["--publish-ca", f"{folder}/ca.crt"]
    cases = [
        ("credentialsOthersMayRead", [brokers["server"].url("mqtts", "localhost"), "--publish-credentials", readable,
                                      *ca], 2, "chmod 600"),
        ("wrongPassword", [brokers["server"].url("mqtts", "localhost"), "--publish-credentials", wrong, *ca], 9,
         "refuse l'utilisateur ou le mot de passe"),
        ("anotherAuthority", [brokers["stranger"].url("mqtts", "localhost"), "--publish-credentials", good, *ca], 8,
         "aucune des autorités"),
        ("anotherName", [brokers["elsewhere"].url("mqtts", "localhost"), "--publish-credentials", good, *ca], 8,
         "un autre nom que « localhost »"),
        ("unknownHost", ["mqtt://lecport-no-such-host.invalid"], 5, "introuvable"),
        ("refusedConnection", [f"mqtt://127.0.0.1:{closed}"], 6, "ne peut pas être joint"),
        ("neverAnswers", [f"mqtt://127.0.0.1:{silent.getsockname()[1]}"], 7, "ne répond pas"),
        ("keystrokesInTheClear", [brokers["server"].url(), "--publish-credentials", good], 2, "jamais en clair"),
    ]
    try:
        for name, publish, status, mention in cases:
            # Whatever the cause, one a reader can act on: never errno 0.
            port = "Clavier" if name == "keystrokesInTheClear" else "Port B"
            started = time.monotonic()
            got, said = ended(watch("--watch", port, "--count", "1", "--publish", *publish, "--bench", "banc-tls"),
                              timeout=30)
            if got != status or mention not in said or "errno 0" in said or "Success" in said:
                raise Failure(f"{name}: status {got}, not {status}, or no « {mention} » in: {said}")
            print(f"broker-test: {name}: status {got} after {time.monotonic() - started:.1f} s: {said.strip()}")
        got, said = ended(watch("--watch", "Port B", "--count", "1", "--publish",
                                brokers["server"].url("mqtts", "localhost"), "--publish-credentials", good, *ca,
                                "--bench", "banc-tls"))
        if got != 0 or "publication sur mqtts://localhost" not in said:
            raise Failure(f"over TLS with the right credentials, status {got}: {said}")
        print("broker-test: over TLS, with the right authority, name and credentials, the watch publishes")
        # No --publish-ca: the system's authorities, which SSL_CERT_FILE
        # makes the test's own for this process alone; and --publish-ca,
        # which trusts its file's and no other.
        system = {"SSL_CERT_FILE": f"{folder}/ca.crt", "SSL_CERT_DIR": f"{folder}/no-such-folder"}
        got, said = ended(watch("--watch", "Port B", "--count", "1", "--publish",
                                brokers["server"].url("mqtts", "localhost"), "--publish-credentials", good,
                                "--bench", "banc-tls", environment=system))
        if got != 0 or "publication sur mqtts://localhost" not in said:
            raise Failure(f"over TLS with the system's authorities, status {got}: {said}")
        got, said = ended(watch("--watch", "Port B", "--count", "1", "--publish",
                                brokers["server"].url("mqtts", "localhost"), "--publish-credentials", good,
                                "--publish-ca", f"{folder}/other-ca.crt", "--bench", "banc-tls", environment=system))
        if got != 8 or "aucune des autorités" not in said:
            raise Failure(f"--publish-ca took the system's authorities too: status {got}: {said}")
        print("broker-test: without --publish-ca, the system's authorities; with it, its own and no other")
    finally:
        silent.close()
        for broker in brokers.values():
            broker.stop()


def twenty_benches(broker):
    """Twenty watches publishing into one broker at once: every change of
    every bench arrives."""
    subscriber = Subscriber(broker, "homie/5/+/port-b/change")
    benches = [watch("--watch", "Port B", "--duration", "3", "--publish", broker.url(), "--bench", f"banc-{n}",
                     paced=10) for n in range(20)]
    published = {}
    for n, process in enumerate(benches):
        status, said = ended(process)
        if status != 0:
            raise Failure(f"bench {n} ended with {status}: {said}")
        published[f"banc-{n}"] = int(said.split(" changements publiés")[0].rsplit(" ", 1)[-1].replace("\u202f", ""))
    expected = sum(published.values())
    subscriber.wait_for(lambda lines: len(lines) >= expected, f"{expected} changes")
    lines = subscriber.stop()
    for bench, count in published.items():
        numbers = sorted(set(json.loads(line.split(" ", 1)[1])["numero"] for line in lines if f"/{bench}/" in line))
        if numbers != list(range(count)):
            raise Failure(f"{bench} published {count} changes, the subscriber got {len(numbers)}")
    print(f"broker-test: twenty benches at once: all {expected} changes arrived")


def example(name, replacements):
    """One of the package's examples for the lab's broker, its places made
    the test's."""
    text = open(os.path.join(EXAMPLES, name)).read()
    for before, after in replacements.items():
        if before not in text:
            raise Failure(f"the example {name} no longer says {before!r}")
        text = text.replace(before, after)
    return text


def credentials_file(folder, user, password):
    path = os.path.join(folder, f"credentials-{user}")
    with open(path, "w") as file:
        file.write(f"utilisateur = {user}\nmot-de-passe = {password}\n")
    os.chmod(path, 0o600)
    return path


def the_lab_broker():
    """The package's example of a lab's broker, run: a bench writes its
    own topics and is refused another's, said and not counted; a viewer
    reads and writes nothing; and a room's broker, bridged as its example
    says, brings its benches to the lab's, lost ones included."""
    folder = broker_folder(os.path.join(WORK, "lab-files"))
    certificates(folder)
    passwords = os.path.join(folder, "passwords")
    for n, (user, password) in enumerate((("banc-3", "pass-3"), ("prof", "pass-prof"), ("salle-204", "pass-room"))):
        subprocess.run(["mosquitto_passwd", *(["-c"] if n == 0 else []), "-b", passwords, user, password],
                       check=True, capture_output=True, timeout=BOUND)
    os.chmod(passwords, 0o644)
    acl = os.path.join(folder, "acl")
    with open(acl, "w") as file:
        file.write(example("lecport-lab.acl", {}))
    os.chmod(acl, 0o644)
    port = free_port()
    lab = Broker(os.path.join(WORK, "lab"), example("lecport-lab.conf", {
        "/etc/mosquitto/lecport/passwords": passwords, "/etc/mosquitto/lecport/acl": acl,
        "listener 8883": f"listener {port} 127.0.0.1", "/etc/mosquitto/certs/lab.crt": f"{folder}/server.crt",
        "/etc/mosquitto/certs/lab.key": f"{folder}/server.key"}), listener=False)
    room = None
    try:
        url = f"mqtts://localhost:{lab.port}"
        ca = ["--publish-ca", f"{folder}/ca.crt"]
        bench = credentials_file(folder, "banc-3", "pass-3")
        viewer = credentials_file(folder, "prof", "pass-prof")
        cases = [("itsOwnTopics", bench, "banc-3", 5, 0), ("anotherBenchsTopics", bench, "banc-4", 0, 5),
                 ("aViewer", viewer, "prof", 0, 5)]
        for name, credentials, as_bench, published, refused in cases:
            status, said = ended(watch("--watch", "Port B", "--count", "4", "--publish", url, *ca,
                                       "--publish-credentials", credentials, "--bench", as_bench))
            if (status != 0 or number_in(said, "changements publiés") != published
                    or (refused and number_in(said, "changements refusés par le courtier,") != refused)
                    or (refused and "non autorisé (0x87)" not in said)):
                raise Failure(f"{name}: status {status}: {said}")
            print(f"broker-test: the lab's broker, {name}: {published} published, {refused} refused and said")
        sub_tls = ["--cafile", f"{folder}/ca.crt", "-u", "prof", "-P", "pass-prof"]
        reader = Subscriber(lab, "homie/5/banc-3/$state", *sub_tls, probed=False)
        reader.wait_for(lambda lines: "homie/5/banc-3/$state disconnected" in lines, "banc-3's state, as a viewer")
        reader.stop()
        print("broker-test: the lab's broker, a viewer reads the benches")

        room = Broker(os.path.join(WORK, "room"), "allow_anonymous true\npersistence false\n" + example(
            "salle-204-bridge.conf", {"lab.example.org:8883": f"127.0.0.1:{lab.port}",
                                      "/etc/mosquitto/certs/lab-ca.crt": f"{folder}/ca.crt",
                                      "the-room's-password": "pass-room"}))
        watched = Subscriber(lab, "homie/5/banc-9/$state", *sub_tls, probed=False)
        running = watch("--watch", "Port B", "--duration", "60", "--publish", room.url(), "--bench", "banc-9",
                        paced=20)
        watched.wait_for(lambda lines: "homie/5/banc-9/$state ready" in lines, "banc-9 ready, through the bridge")
        running.send_signal(signal.SIGKILL)
        ended(running)
        watched.wait_for(lambda lines: "homie/5/banc-9/$state lost" in lines, "banc-9 lost, through the bridge")
        watched.stop()
        print("broker-test: a room's broker bridged to the lab's: its bench appears there, and is shown lost")
    finally:
        lab.stop()
        if room:
            room.stop()


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    for tool in ("mosquitto", "mosquitto_sub", "mosquitto_passwd", "openssl"):
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            raise Failure(f"{tool} is missing: run scripts/install-deps.sh --tests (mosquitto, mosquitto-clients, openssl)")
    # No bound on what the broker queues for a subscriber: mosquitto_sub,
    # starved on a busy machine, would otherwise lose changes past the
    # default 1000 that the watches did deliver.
    unbounded = "max_queued_messages 0\n"
    plain = Broker(os.path.join(WORK, "plain"), "allow_anonymous true\npersistence false\n" + unbounded)
    lasting = Broker(os.path.join(WORK, "lasting"), "allow_anonymous true\npersistence true\npersistence_location ./\n"
                                "autosave_interval 1\nautosave_on_changes true\n" + unbounded)
    try:
        every_change_once_in_order(plain)
        lost_when_killed_disconnected_when_stopped(plain)
        nothing_lost_through_a_restart(lasting)
        small_bound_drops_exactly_what_it_says(lasting)
        announced_again_to_a_broker_that_forgot(plain)
        twenty_benches(plain)
        two_watches_of_one_host(plain)
        trigger_events_arrive_once_in_order(plain)
        two_ports_are_one_bench(plain)
        resends_in_order_after_cuts(plain)
        outage_counted_as_the_subscriber_sees_it(plain)
        stops_within_their_bound()
        stop_with_the_broker_hanging(plain)
        the_lab_broker()
        refusals()
    finally:
        plain.stop()
        lasting.stop()
    print("broker-test: PASS")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"broker-test: FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
