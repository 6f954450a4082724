# SPDX-License-Identifier: MIT
"""Debian's mosquitto for the tests and the benchmark: a broker on a free
loopback port with a configuration of its own in a folder of its own,
never a system service; and mosquitto_sub, a client not ours, reading it."""

import atexit
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

BOUND = 60  # seconds, for anything the test waits for
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"


class Failure(Exception):
    pass


_broker_files = None


def broker_folder(path):
    """A fresh folder at path for files the broker reads or writes (its
    configuration, its persistence, certificates, passwords), or where the
    broker could not reach it, one in its stead. mosquitto started by root
    becomes the user mosquitto, whom a checkout in a home of mode 0700
    (/root's) keeps out: as root, the folder is made under a temporary one
    of the broker's own, removed when the test ends."""
    global _broker_files
    try:
        broker_user = pwd.getpwnam("mosquitto") if os.geteuid() == 0 else None
    except KeyError:
        broker_user = None
    if broker_user is None:
        os.makedirs(path, exist_ok=True)
        return path
    if _broker_files is None:
        _broker_files = tempfile.mkdtemp(prefix="lecport-broker-")
        os.chmod(_broker_files, 0o755)
        atexit.register(shutil.rmtree, _broker_files, True)
    folder = tempfile.mkdtemp(prefix=os.path.basename(path) + "-", dir=_broker_files)
    os.chmod(folder, 0o755)
    os.chown(folder, broker_user.pw_uid, broker_user.pw_gid)
    return folder


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Broker:
    """mosquitto on a port of its own, its files in a folder of its own;
    its log at folder/mosquitto.log, wherever those are."""

    def __init__(self, folder, settings="", listener=True):
        """listener=False: the settings hold the listener, on self.port's
        free port, which they name."""
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, "mosquitto.log")
        self.folder = broker_folder(os.path.join(folder, "files"))
        self.port = free_port() if listener else int(re.search(r"^listener (\d+)", settings, re.M).group(1))
        self.config = os.path.join(self.folder, "mosquitto.conf")
        with open(self.config, "w") as config:
            config.write((f"listener {self.port} 127.0.0.1\n" if listener else "") + f"{settings}\n")
        self.process = None
        self.start()

    def start(self):
        log = open(self.log, "a")
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config], stdout=log, stderr=log, cwd=self.folder)
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.process.poll() is not None:
                    raise Failure(f"mosquitto did not start: {open(log.name).read()}")
                time.sleep(0.05)
        raise Failure("mosquitto did not listen")

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=BOUND)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=BOUND)

    def url(self, scheme="mqtt", host="127.0.0.1"):
        return f"{scheme}://{host}:{self.port}"


def end_subscriber(process):
    """Ends a mosquitto_sub, whose output is read or written already."""
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        # mosquitto_sub disconnects from within its SIGTERM handler, which
        # may deadlock on its own lock (eclipse-mosquitto#3175).
        process.kill()
        process.wait(timeout=BOUND)


class Subscriber:
    """mosquitto_sub on topics, its lines gathered as they come. Made once
    the broker has its subscription: mosquitto_sub says nothing when it has
    subscribed, so it subscribes to a probe topic as well, which the test
    publishes to until the probe comes back; a slow machine's mosquitto_sub
    then misses nothing published after."""

    def __init__(self, broker, topic, *more, probed=True):
        """probed=False, on a broker where the test may publish nothing:
        what is waited for must then be retained."""
        self.lines = []
        self.arrivals = []  # the wall clock's time each line came
        self.subscribed = threading.Event()
        self.probe = f"lecport-test/probe/{os.getpid()}-{id(self)}"
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v", "-q", "1", "-t", topic,
             "-t", self.probe, *more],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not probed:
            return
        deadline = time.monotonic() + BOUND
        while not self.subscribed.wait(0.2):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise Failure(f"mosquitto_sub did not subscribe: {self.lines[-10:]}")
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", self.probe,
                            "-m", "here"], capture_output=True, timeout=BOUND)

    def _read(self):
        for line in self.process.stdout:
            if line.startswith(self.probe + " "):
                self.subscribed.set()
            else:
                self.arrivals.append(time.time())
                self.lines.append(line.rstrip("\n"))

    def wait_for(self, accept, what):
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            if accept(self.lines):
                return
            time.sleep(0.05)
        raise Failure(f"mosquitto_sub never saw {what}; it saw: {self.lines[-10:]}")

    def stop(self):
        end_subscriber(self.process)
        self.reader.join(timeout=BOUND)
        return self.lines

    def stop_with_times(self):
        """The lines, each with the time it came."""
        lines = self.stop()
        return list(zip(self.arrivals, lines))


class Proxy:
    """A TCP proxy of the test's own between clients and the broker, which
    can stall (hold every byte both ways, the connections kept open, as a
    link that hangs) and cut (close every connection, as a link that
    drops), and lets new connections through whatever it did before."""

    def __init__(self, broker):
        self.target = broker.port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.port = self.listener.getsockname()[1]
        self.flowing = threading.Event()
        self.flowing.set()
        self.lock = threading.Lock()
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target), timeout=BOUND)
                upstream.settimeout(None)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.connections += [client, upstream]
            for source, destination in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(source, destination), daemon=True).start()

    def _pump(self, source, destination):
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            self.flowing.wait()
            try:
                destination.sendall(data)
            except OSError:
                break
        for end in (source, destination):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stall(self):
        self.flowing.clear()

    def resume(self):
        self.flowing.set()

    def cut(self):
        with self.lock:
            connections, self.connections = self.connections, []
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()

    def url(self, scheme="mqtt"):
        return f"{scheme}://127.0.0.1:{self.port}"

    def close(self):
        self.resume()
        self.cut()
        self.listener.close()
