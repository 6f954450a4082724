#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a screen reader hears of "Bancs du réseau": the window on a virtual
display and a D-Bus session of its own, read through AT-SPI as Orca reads
it, its broker Debian's mosquitto on a free loopback port. The connection's
status and the count of ignored messages must be there as text, and follow
what the window shows.

    screen-reader-test.py WINDOW_PROGRAM WORK_FOLDER
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from mosquitto import BOUND, Broker, Failure  # noqa: E402

# Debian's pyatspi is the system interpreter's, whatever python3 is first
# on the PATH.
SYSTEM_PYTHON = "/usr/bin/python3"


def outer(program, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for needed in ("Xvfb", "dbus-run-session"):
        if not shutil.which(needed):
            raise Failure(f"{needed} is missing: run scripts/install-deps.sh --tests")
    broker = Broker(os.path.join(work, "broker"), "allow_anonymous true\npersistence false\n")
    display = None
    try:
        # A description that is not JSON, kept by the broker: the window
        # counts it as ignored as soon as it subscribes.
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-r",
                        "-t", "homie/5/banc-1/$description", "-m", "pas du json"], check=True, timeout=BOUND)
        display, number = virtual_display(work)
        status = subprocess.run(
            ["dbus-run-session", "--", SYSTEM_PYTHON,
             os.path.abspath(__file__), "--inside", program, str(broker.port), str(broker.process.pid), work],
            env=dict(os.environ, DISPLAY=f":{number}"), timeout=4 * BOUND).returncode
    finally:
        broker.stop()
        if display:
            display.terminate()
            display.wait(timeout=BOUND)
    if status != 0:
        raise Failure(f"the reading through AT-SPI ended with {status}")


def virtual_display(work):
    """Xvfb on a display it chooses free, and says once it takes clients:
    xvfb-run -a guesses a number, which another server may take first."""
    ready, told = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(told,), stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(told)
    with os.fdopen(ready) as said_number:
        readable, _, _ = select.select([said_number], [], [], BOUND)
        number = said_number.readline().strip() if readable else ""
    if not number.isdigit():
        server.kill()
        raise Failure(f"Xvfb did not start: see {os.path.join(work, 'xvfb.log')}")
    return server, number


def inside(program, port, broker_pid, work):
    """On the virtual display, in the session: the window, and AT-SPI."""
    import pyatspi

    environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    log = open(os.path.join(work, "window.log"), "w")
    url = f"mqtt://127.0.0.1:{port}"
    window = subprocess.Popen([program, "--bancs", url], env=environment, stdout=log, stderr=log)
    try:
        status = find_label(pyatspi, window, "État de la connexion")
        ignored = find_label(pyatspi, window, "Messages ignorés")
        said(status, lambda text: text == f"Connecté à {url}.", "the status of a connection made")
        said(ignored, lambda text: text == "messages ignorés : 1", "one message ignored")
        # The broker goes away: what a screen reader hears follows.
        os.kill(broker_pid, signal.SIGKILL)
        said(status, lambda text: "se reconnecte d'elle-même" in text, "the broker away")
    finally:
        window.terminate()
        window.wait(timeout=BOUND)


def find_label(pyatspi, window, name):
    """The label of that accessible name in the window's application, once
    AT-SPI lists it."""
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        if window.poll() is not None:
            raise Failure(f"the window ended with {window.returncode}")
        desktop = pyatspi.Registry.getDesktop(0)
        for application in desktop:
            if application is None or application.get_process_id() != window.pid:
                continue
            found = pyatspi.findDescendant(
                application, lambda node: node is not None and node.getRole() == pyatspi.ROLE_LABEL
                and node.name == name)
            if found is not None:
                return found
        time.sleep(0.2)
    raise Failure(f"AT-SPI never listed a label named {name!r}")


def said(label, accept, what):
    """Waits until the label's text, as AT-SPI gives it, is what is
    expected; read afresh each time, never from AT-SPI's cache."""
    deadline = time.monotonic() + BOUND
    text = None
    while time.monotonic() < deadline:
        label.clear_cache()
        text = label.description
        if accept(text):
            return
        time.sleep(0.2)
    raise Failure(f"AT-SPI never gave {what}; it last gave {text!r}")


if __name__ == "__main__":
    try:
        if sys.argv[1] == "--inside":
            inside(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
        else:
            outer(sys.argv[1], sys.argv[2])
            print("screen-reader-test: PASS")
    except Failure as failure:
        print(f"screen-reader-test: FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
