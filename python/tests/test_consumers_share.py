"""The README's ways for consumers to share a gateway's reads, run as
written: a shared subscription on mosquitto, a queue group on NATS.  Two
consumers of one group take every event between them."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

from gateway_rig import Gateway, Mosquitto, NatsCluster, Readers, spawn, wait_for

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")


def start_consumer(script, args, out_path):
    out = open(out_path, "wb")
    p = spawn([sys.executable, os.path.join(EXAMPLES, script), *args], stdout=out,
              stderr=subprocess.STDOUT)
    out.close()
    return p


def events_in(path):
    out = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                out.append(json.loads(line))
    return out


def check_shared(readers, gw, outs, consumers):
    """Silences the readers and checks that the consumers' events together
    hold every seq of every reader, and that each consumer had a share."""
    readers.silence()
    time.sleep(1.5)
    want = {r: gw.reads(r) for r in readers.names()}
    assert all(n > 0 for n in want.values()), want

    def union():
        seen = {}
        for path in outs:
            for e in events_in(path):
                seen.setdefault(e["reader"], set()).add(e["seq"])
        return seen

    ok = wait_for(lambda: all(union().get(r, set()) >= set(range(1, n + 1))
                              for r, n in want.items()), 30, 0.2)
    for p in consumers:
        p.send_signal(signal.SIGTERM)
    for p in consumers:
        p.wait(timeout=10)
    shares = [len(events_in(path)) for path in outs]
    assert ok, (want, {r: len(s) for r, s in union().items()}, gw.log()[-2000:])
    assert all(s > 0 for s in shares), f"a consumer took nothing: {shares}"
    # Each message goes to one member of the group.
    assert sum(shares) <= sum(want.values()) * 1.05, (shares, want)


def stop_all(consumers, gw, readers, broker):
    """Stops what a test started, consumers first, the broker last."""
    for p in consumers:
        if p.poll() is None:
            p.kill()
    if gw is not None:
        gw.stop()
    readers.stop()
    broker.stop()


def test_a_shared_subscription_on_mosquitto(tmp_path):
    broker = Mosquitto(str(tmp_path))
    broker.start()
    readers = Readers(3)
    outs = [str(tmp_path / f"c{i}.jsonl") for i in range(2)]
    consumers = [start_consumer("consume_shared.py",
                                ["--port", str(broker.port), "--group", "g", "site/a"], o)
                 for o in outs]
    gw = Gateway(str(tmp_path), [("127.0.0.1", broker.port)], readers)
    try:
        time.sleep(1.5)  # both members subscribed before the first event
        gw.start()
        time.sleep(4)
        check_shared(readers, gw, outs, consumers)
    finally:
        stop_all(consumers, gw, readers, broker)


def test_a_queue_group_on_nats(tmp_path):
    cluster = NatsCluster(str(tmp_path))
    cluster.start()
    readers = Readers(3)
    outs = [str(tmp_path / f"c{i}.jsonl") for i in range(2)]
    consumers = []
    gw = None
    try:
        cluster.wait_ready()
        # The two members on the nodes the gateway does not publish to.
        consumers = [start_consumer("consume_nats_queue.py",
                                    ["--port", str(cluster.nodes[i]["client"]), "--group", "g",
                                     "site/a"], outs[i - 1])
                     for i in (1, 2)]
        time.sleep(1.5)
        gw = Gateway(str(tmp_path), [cluster.mqtt(0)], readers, mqtt_version="3.1.1",
                     engine="nats", batch_ms=250)
        gw.start()
        time.sleep(4)
        check_shared(readers, gw, outs, consumers)
    finally:
        stop_all(consumers, gw, readers, cluster)
