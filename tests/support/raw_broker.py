#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A hostile MQTT 5 broker of the tests' own, for what Debian's mosquitto
never does: it takes a viewer's connection and subscriptions, then does
as MODE says. It prints the port it listens on, on loopback, and then
writes a line to EVENTS for each connection it takes.

    raw_broker.py MODE EVENTS

    silent      never answers a connection
    oversize    announces a message of 250 MiB and sends its bytes as
                long as they are read
    unreleased  sends QoS 2 messages and never releases one
    unread      stops reading, and sends QoS 1 messages as long as it can
    unreadable  sends a message whose topic is not UTF-8, then one that is
    stalled     answers nothing more on its first connection once
                subscribed; then as a broker does
"""

import socket
import struct
import sys
import threading

MODE, EVENTS = sys.argv[1], sys.argv[2]


def length_bytes(length):
    out = bytearray()
    while True:
        byte, length = length % 128, length // 128
        out.append(byte | (0x80 if length else 0))
        if not length:
            return bytes(out)


def packet(first, body):
    return bytes([first]) + length_bytes(len(body)) + body


def publish(topic, payload, qos, packet_id):
    body = struct.pack(">H", len(topic)) + topic
    if qos:
        body += struct.pack(">H", packet_id)
    return packet(0x30 | qos << 1, body + b"\x00" + payload)


def read_packet(connection):
    """(first byte, body), or None once the client is gone."""
    head = connection.recv(1)
    if not head:
        return None
    length, shift = 0, 0
    while True:
        byte = connection.recv(1)
        if not byte:
            return None
        length |= (byte[0] & 0x7F) << shift
        shift += 7
        if not byte[0] & 0x80:
            break
    body = b""
    while len(body) < length:
        chunk = connection.recv(length - len(body))
        if not chunk:
            return None
        body += chunk
    return head[0], body


def answer(connection, first, body):
    """What a broker answers to a viewer's packet; False when it is gone."""
    kind = first >> 4
    if kind == 1:  # CONNECT
        connection.sendall(packet(0x20, b"\x00\x00\x00"))
    elif kind == 8:  # SUBSCRIBE: each filter granted QoS 1
        packet_id = body[:2]
        filters = 0
        at = 2 + 1 + body[2]  # after the properties, whose length is short here
        while at < len(body):
            size = struct.unpack(">H", body[at:at + 2])[0]
            at += 2 + size + 1
            filters += 1
        connection.sendall(packet(0x90, packet_id + b"\x00" + b"\x01" * filters))
        return "subscribed"
    elif kind == 12:  # PINGREQ
        connection.sendall(packet(0xD0, b""))
    elif kind == 14:  # DISCONNECT
        return False
    return True


def serve(connection, number):
    try:
        subscribed = False
        while True:
            if MODE == "silent" or (MODE == "stalled" and number == 1 and subscribed):
                if not connection.recv(65536):
                    return
                continue
            read = read_packet(connection)
            if read is None:
                return
            said = answer(connection, *read)
            if said is False:
                return
            if said == "subscribed" and not subscribed:
                subscribed = True
                attack(connection)
    except OSError:
        return
    finally:
        connection.close()


def attack(connection):
    if MODE == "oversize":
        connection.sendall(bytes([0x30]) + length_bytes(250 << 20))
        chunk = b"\x00" * 65536
        while True:
            connection.sendall(chunk)
    elif MODE == "unreleased":
        payload = b"x" * 1000
        for packet_id in range(1, 65536):
            connection.sendall(publish(b"homie/5/banc-%d/$state" % packet_id, payload, 2, packet_id))
    elif MODE == "unread":
        batch = b"".join(publish(b"homie/5/banc-1/$state", b"ready", 1, n + 1) for n in range(1000))
        while True:
            connection.sendall(batch)
    elif MODE == "unreadable":
        connection.sendall(publish(b"homie/5/\xff\xfe/$state", b"ready", 1, 1))
        connection.sendall(publish(b"homie/5/banc-1/$state", b"ready", 1, 2))


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    print(listener.getsockname()[1], flush=True)
    number = 0
    while True:
        connection, _ = listener.accept()
        number += 1
        with open(EVENTS, "a") as events:
            events.write(f"connection {number}\n")
        threading.Thread(target=serve, args=(connection, number), daemon=True).start()


if __name__ == "__main__":
    main()
