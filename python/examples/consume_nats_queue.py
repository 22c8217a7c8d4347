#!/usr/bin/env python3
"""Share a gateway's reads among several consumers on a NATS cluster with a
queue group, over the NATS client protocol (a socket; no client library).

NATS carries the MQTT topic <prefix>/<reader>/reads as the subject
<prefix with "/" as ".">.<reader>.reads.  Every consumer started with the
same --group receives a part of the messages, each message once, from any
node of the cluster.  A queue group is not durable: a message that arrives
while no member is connected is not kept for it.  For work that must
survive the consumers' absence, use a JetStream durable consumer on the
stream that holds the MQTT messages instead (see the gateway's README).

Prints the events it takes, one JSON object a line, after dropping
duplicates::

    python3 consume_nats_queue.py --port 4222 --group billing site/a
"""

import argparse
import json
import signal
import socket
import sys

from uhf_rfid.events import Deduper


def subject_of(prefix: str) -> str:
    return prefix.strip("/").replace("/", ".") + ".*.reads"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("prefix", help="the gateway's topic_prefix")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=4222, help="the node's client port")
    ap.add_argument("--group", default="workers", help="the queue group's name")
    args = ap.parse_args()

    running = [True]

    def stop(*_):
        running[0] = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    dedup = Deduper()
    sock = socket.create_connection((args.host, args.port), timeout=10)
    sock.settimeout(0.5)
    buf = bytearray()

    def fill() -> bool:
        """More bytes into buf; False when the server closed the link."""
        try:
            data = sock.recv(65536)
        except (socket.timeout, TimeoutError):
            return True
        if not data:
            return False
        buf.extend(data)
        return True

    def take_line():
        at = buf.find(b"\r\n")
        if at < 0:
            return None
        line = bytes(buf[:at])
        del buf[:at + 2]
        return line

    sock.sendall(b'CONNECT {"verbose":false,"pedantic":false,"name":"consume_nats_queue"}\r\n')
    sock.sendall(f"SUB {subject_of(args.prefix)} {args.group} 1\r\nPING\r\n".encode())
    while running[0]:
        line = take_line()
        if line is None:
            if not fill():
                break
            continue
        if line.startswith(b"PING"):
            sock.sendall(b"PONG\r\n")
        elif line.startswith(b"MSG "):
            size = int(line.split()[-1])
            while len(buf) < size + 2 and running[0]:
                if not fill():
                    running[0] = False
            if len(buf) < size + 2:
                break
            payload = bytes(buf[:size])
            del buf[:size + 2]
            for event in dedup.feed(payload):
                sys.stdout.write(json.dumps(event, separators=(",", ":")) + "\n")
            sys.stdout.flush()
        elif line.startswith(b"-ERR"):
            print(line.decode().strip(), file=sys.stderr)
            return 1
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
