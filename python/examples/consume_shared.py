#!/usr/bin/env python3
"""Share a gateway's reads among several consumers on an MQTT 5 broker
(mosquitto and most others) with a shared subscription.

Every consumer started with the same --group takes a part of the messages;
together they take each message once, and a message that was not
acknowledged goes to another consumer of the group.  Each prints the events
it takes, one JSON object a line, after dropping duplicates (the gateway
delivers at least once)::

    python3 consume_shared.py --host broker.example --group billing site/a

Needs Debian's python3-paho-mqtt.
"""

import argparse
import json
import signal
import sys
import threading

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

from uhf_rfid.events import Deduper


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("prefix", help="the gateway's topic_prefix")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=1883)
    ap.add_argument("--group", default="workers", help="the share group's name")
    ap.add_argument("--client-id", default="", help="default: the group name and the process id")
    args = ap.parse_args()

    import os
    client_id = args.client_id or f"{args.group}-{os.getpid()}"
    dedup = Deduper()
    out_lock = threading.Lock()
    topic = f"$share/{args.group}/{args.prefix}/+/reads"

    def on_connect(client, userdata, flags, rc, properties=None):
        client.subscribe(topic, qos=1)

    def on_message(client, userdata, msg):
        for event in dedup.feed(msg.payload):
            with out_lock:
                sys.stdout.write(json.dumps(event, separators=(",", ":")) + "\n")
                sys.stdout.flush()

    client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv5)
    client.on_connect = on_connect
    client.on_message = on_message
    props = Properties(PacketTypes.CONNECT)
    props.SessionExpiryInterval = 3600  # the share survives a short absence
    client.connect(args.host, args.port, keepalive=30, clean_start=False, properties=props)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    client.loop_start()
    stop.wait()
    client.disconnect()
    client.loop_stop()
    for key, ranges in dedup.gaps().items():
        print(f"{key[2]}: missing {ranges}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
