"""Consuming the gateway's events: at-least-once delivery made exact.

The gateway delivers every event at least once: after a broker outage, a
failover to another broker node or a restart of the gateway, some events
come again.  Each event carries ``gateway``, ``run``, ``reader`` and
``seq``; within one run of a gateway, a reader's ``seq`` counts 1, 2, 3, ...
without a gap, so (gateway, run, reader, seq) names an event once and for
all.  :class:`Deduper` drops the events it has already seen and tells which
seq numbers have not come (yet)::

    dedup = Deduper()
    def on_message(client, userdata, msg):
        for event in dedup.feed(msg.payload):
            handle(event)            # each event once
    ...
    for (gateway, run, reader), ranges in dedup.gaps().items():
        print(reader, "missing", ranges)

It keeps, per (gateway, run, reader), the highest seq below which every
seq has come, and the set of seqs above it: memory stays small while
events come in order, whatever the volume.
"""

from __future__ import annotations

import json
from typing import Any, Dict, Iterable, Iterator, List, Set, Tuple, Union

__all__ = ["Deduper", "StreamKey", "events_of"]

StreamKey = Tuple[str, str, str]  # (gateway, run, reader)

Payload = Union[bytes, bytearray, memoryview, str]


def events_of(payload: Payload) -> List[Dict[str, Any]]:
    """The events of one reads message: a JSON array of event objects (a
    single object is taken as an array of one)."""
    if isinstance(payload, (bytes, bytearray, memoryview)):
        payload = bytes(payload).decode("utf-8")
    value = json.loads(payload)
    if isinstance(value, dict):
        return [value]
    if isinstance(value, list) and all(isinstance(e, dict) for e in value):
        return list(value)
    raise ValueError("a reads message is a JSON array of event objects")


class _Stream:
    __slots__ = ("low", "above", "high")

    def __init__(self) -> None:
        self.low = 0          # every seq in 1..low has come
        self.above: Set[int] = set()  # seqs > low + 1 that came out of order
        self.high = 0         # the highest seq seen

    def add(self, seq: int) -> bool:
        if seq <= self.low or seq in self.above:
            return False
        if seq > self.high:
            self.high = seq
        if seq == self.low + 1:
            self.low = seq
            while self.low + 1 in self.above:
                self.low += 1
                self.above.discard(self.low)
        else:
            self.above.add(seq)
        return True

    def gaps(self) -> List[Tuple[int, int]]:
        out: List[Tuple[int, int]] = []
        start = self.low + 1
        for s in sorted(self.above):
            if s > start:
                out.append((start, s - 1))
            start = s + 1
        return out


class Deduper:
    """Drops duplicate events by (gateway, run, reader, seq) and reports the
    seq numbers missing per reader.

    ``add(event)`` is True for an event not seen before; ``feed(payload)``
    parses a reads message and yields its new events, in order.  Events
    without a ``seq`` (none of the gateway's reads events lack one) are
    passed through and not counted."""

    def __init__(self) -> None:
        self._streams: Dict[StreamKey, _Stream] = {}
        self.received = 0    # events offered
        self.duplicates = 0  # of those, already seen

    @staticmethod
    def key(event: Dict[str, Any]) -> StreamKey:
        return (str(event.get("gateway", "")), str(event.get("run", "")),
                str(event.get("reader", "")))

    def add(self, event: Dict[str, Any]) -> bool:
        seq = event.get("seq")
        if not isinstance(seq, int) or isinstance(seq, bool) or seq < 1:
            return True
        self.received += 1
        stream = self._streams.setdefault(self.key(event), _Stream())
        if stream.add(seq):
            return True
        self.duplicates += 1
        return False

    def feed(self, payload: Payload) -> Iterator[Dict[str, Any]]:
        for event in events_of(payload):
            if self.add(event):
                yield event

    def feed_all(self, payloads: Iterable[Payload]) -> List[Dict[str, Any]]:
        return [e for p in payloads for e in self.feed(p)]

    def streams(self) -> List[StreamKey]:
        return sorted(self._streams)

    def count(self, key: StreamKey) -> int:
        """Distinct events of one stream."""
        s = self._streams.get(key)
        return 0 if s is None else s.low + len(s.above)

    def highest(self, key: StreamKey) -> int:
        s = self._streams.get(key)
        return 0 if s is None else s.high

    def complete_through(self, key: StreamKey) -> int:
        """The highest seq n such that 1..n have all come."""
        s = self._streams.get(key)
        return 0 if s is None else s.low

    def gaps(self) -> Dict[StreamKey, List[Tuple[int, int]]]:
        """Per stream, the inclusive seq ranges missing below the highest
        seq seen; streams without a gap are left out."""
        out = {}
        for key, s in self._streams.items():
            g = s.gaps()
            if g:
                out[key] = g
        return out

    def by_reader(self) -> Dict[str, int]:
        """Distinct events per reader name, over every gateway and run."""
        out: Dict[str, int] = {}
        for (gateway, run, reader), s in self._streams.items():
            out[reader] = out.get(reader, 0) + s.low + len(s.above)
        return out
