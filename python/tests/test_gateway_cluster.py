"""The gateway on a 3-node NATS cluster (JetStream, MQTT 3.1.1): the node it
is connected to is killed, restarted, another killed, all three killed; a
consumer on another node gets every seq after dedup.

UHF_GATEWAY_LONG=1 runs the long forms (a 20 s outage of the whole
cluster)."""

import datetime
import os
import signal
import time

import pytest

from gateway_rig import Consumer, Gateway, NatsCluster, Readers, feed, wait_for
from uhf_rfid.events import Deduper

READERS = 10
# NATS stores each QoS 1 message in JetStream before it acknowledges it, one
# at a time per connection (about 150 a second here): a tick of 250 ms puts
# the 10 readers' events in 40 messages a second.
BATCH_MS = 250
LONG = os.environ.get("UHF_GATEWAY_LONG") == "1"
CLIENT_ID = "uhf-gateway-gw1"


@pytest.fixture
def site(tmp_path):
    """The cluster, 10 paced readers, the gateway on nodes n1 and n2, and a
    consumer on n3 (which the failover rounds never kill)."""
    cluster = NatsCluster(str(tmp_path))
    cluster.start()
    readers = Readers(READERS)
    gw = None
    consumer = None
    try:
        cluster.wait_ready()
        consumer = Consumer(*cluster.mqtt(2), "consumer", ["site/a/+/reads"])
        consumer.start(timeout=20)
        gw = Gateway(str(tmp_path), [cluster.mqtt(0), cluster.mqtt(1)], readers,
                     mqtt_version="3.1.1", engine="nats", batch_ms=BATCH_MS)
        gw.start()
        yield cluster, readers, gw, consumer
    finally:
        if gw is not None:
            gw.stop()
        if consumer is not None:
            consumer.stop()
        readers.stop()
        cluster.stop()


class Tally:
    """The consumer's events, deduplicated, fed as they come."""

    def __init__(self, consumer):
        self.consumer = consumer
        self.dedup = Deduper()
        self.at = 0

    def update(self):
        self.at = feed(self.dedup, self.consumer.snapshot(), self.at)
        return self.dedup

    def readers_seen(self):
        return set(self.update().by_reader())


def failover_gap(consumer, killed_at, killed_wall):
    """Seconds from the kill to the first delivered event that was read
    after it (what was in flight at the kill does not count)."""
    from uhf_rfid.events import events_of
    for t, topic, payload in consumer.snapshot():
        if t <= killed_at or not topic.endswith("/reads"):
            continue
        for e in events_of(payload):
            read = datetime.datetime.strptime(e["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
                tzinfo=datetime.timezone.utc).timestamp()
            if read > killed_wall:
                return t - killed_at
    return None


def finish_and_check(readers, gw, tally, timeout=120):
    """Silences the readers, then waits until the consumer has, for every
    reader, each seq from 1 to the gateway's own count."""
    readers.silence()
    time.sleep(1.5)
    want = {name: gw.reads(name) for name in readers.names()}
    assert all(n > 0 for n in want.values()), want

    def complete():
        d = tally.update()
        got = {}
        for (g, run, reader) in d.streams():
            got[reader] = d.complete_through((g, run, reader))
        return all(got.get(r, 0) >= n for r, n in want.items())

    ok = wait_for(complete, timeout, 0.2)
    d = tally.update()
    missing = {k[2]: v for k, v in d.gaps().items()}
    assert ok, (f"not every seq arrived: want {want}, have {d.by_reader()}, gaps {missing}\n"
                + gw.log()[-3000:])
    assert not d.gaps()
    return want, d


def wait_connected(cluster, gw, timeout=30):
    """The node the gateway is connected to, as the nodes themselves say."""
    ok = wait_for(lambda: cluster.node_of(CLIENT_ID) is not None, timeout, 0.1)
    i = cluster.node_of(CLIENT_ID)
    assert ok and i is not None, "the gateway did not connect\n" + gw.log()[-3000:]
    return i


def test_a_killed_node_loses_nothing_over_three_failovers(site):
    cluster, readers, gw, consumer = site
    tally = Tally(consumer)
    assert wait_for(lambda: len(tally.readers_seen()) == READERS, 30, 0.2), gw.log()[-3000:]
    gaps, moved, acking = [], [], []
    for round_ in range(3):
        node = wait_connected(cluster, gw)
        assert node in (0, 1)
        time.sleep(2)  # events flowing through this node
        killed_at, killed_wall = time.monotonic(), time.time()
        cluster.kill(node)
        other = 1 - node
        assert wait_for(lambda: cluster.node_of(CLIENT_ID) == other, 30, 0.1), (
            f"round {round_}: the gateway did not move to n{other + 1}\n" + gw.log()[-3000:])
        moved.append(time.monotonic() - killed_at)
        # The broker's acknowledgements resume: the gateway's side of the gap.
        acked = gw.metrics().get("uhf_gateway_events_delivered_total", 0)
        wait_for(lambda: gw.metrics().get("uhf_gateway_events_delivered_total", 0) > acked, 30, 0.05)
        acking.append(time.monotonic() - killed_at)
        wait_for(lambda: failover_gap(consumer, killed_at, killed_wall) is not None, 30, 0.05)
        gaps.append(failover_gap(consumer, killed_at, killed_wall))
        # The killed node comes back before the next round kills the other.
        cluster.start(node)
        cluster.wait_ready()
    want, d = finish_and_check(readers, gw, tally)
    print(f"failover: connected to the other node after {['%.2f s' % m for m in moved]}, "
          f"acknowledged again after {['%.2f s' % a for a in acking]}; "
          f"gaps (kill to the first delivered event read after it): "
          f"{['%.2f s' % g if g is not None else 'none' for g in gaps]}; "
          f"events {sum(want.values())}, duplicates {d.duplicates}")
    # At most a window of messages (100, each up to batch_max events) again
    # per failover.
    assert d.duplicates <= 3 * 100 * 1000


def test_the_whole_cluster_down_loses_nothing(site):
    cluster, readers, gw, consumer = site
    tally = Tally(consumer)
    assert wait_for(lambda: len(tally.readers_seen()) == READERS, 30, 0.2), gw.log()[-3000:]
    outage = 20 if LONG else 5
    for i in range(3):
        cluster.kill(i)
    time.sleep(outage)
    cluster.start()
    cluster.wait_ready(60)
    assert wait_for(lambda: consumer.connected.is_set(), 30, 0.1)
    want, d = finish_and_check(readers, gw, tally, timeout=150)
    print(f"whole cluster down {outage} s: events {sum(want.values())}, duplicates {d.duplicates}")
