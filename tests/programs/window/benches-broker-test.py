#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
""""Bancs du réseau" on a real broker: Debian's mosquitto, started here on
a free loopback port with a configuration of the test's own, never a system
service; the window's test program then starts the watches that publish
to it, over buses of their own.

    benches-broker-test.py BENCHES_BROKER_TESTS WORK_FOLDER
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from mosquitto import Broker, Failure  # noqa: E402

PROGRAM, WORK = sys.argv[1], sys.argv[2]


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    if not shutil.which("mosquitto") and not os.path.exists("/usr/sbin/mosquitto"):
        raise Failure("mosquitto is missing: run scripts/install-deps.sh --tests")
    broker = Broker(os.path.join(WORK, "broker"), "allow_anonymous true\npersistence false\nmax_queued_messages 0\n")
    try:
        environment = dict(os.environ, LECPORT_TEST_BROKER_PORT=str(broker.port), QT_QPA_PLATFORM="offscreen")
        status = subprocess.run([PROGRAM], env=environment, cwd=WORK, timeout=240).returncode
    finally:
        broker.stop()
    if status != 0:
        raise Failure(f"the window's test ended with {status}")
    print("benches-broker-test: PASS")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"benches-broker-test: FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
