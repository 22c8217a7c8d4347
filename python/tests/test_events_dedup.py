"""uhf_rfid.events.Deduper: duplicates dropped by (gateway, run, reader,
seq), gaps reported per reader."""

import json

import pytest

from uhf_rfid.events import Deduper, events_of


def ev(seq, reader="r1", run="run1", gateway="gw"):
    return {"gateway": gateway, "run": run, "reader": reader, "seq": seq, "uii": "AA"}


@pytest.mark.parametrize("seqs, new, gaps, through", [
    ([1, 2, 3], [True, True, True], [], 3),
    ([1, 1, 2, 2, 2], [True, False, True, False, False], [], 2),
    ([2, 1], [True, True], [], 2),                          # out of order, then filled
    ([1, 4, 6], [True, True, True], [(2, 3), (5, 5)], 1),   # two holes
    ([3, 2, 3, 5], [True, True, False, True], [(1, 1), (4, 4)], 0),
    ([5], [True], [(1, 4)], 0),                             # a whole head missing
])
def test_one_stream(seqs, new, gaps, through):
    d = Deduper()
    assert [d.add(ev(s)) for s in seqs] == new
    key = ("gw", "run1", "r1")
    assert d.gaps().get(key, []) == gaps
    assert d.complete_through(key) == through
    assert d.count(key) == len(set(seqs))
    assert d.highest(key) == max(seqs)
    assert d.duplicates == new.count(False)


def test_streams_are_told_apart_by_gateway_run_and_reader():
    d = Deduper()
    # The same seq in another run, reader or gateway is another event.
    assert all(d.add(e) for e in [ev(1), ev(1, run="run2"), ev(1, reader="r2"), ev(1, gateway="g2")])
    assert not d.add(ev(1, run="run2"))
    assert len(d.streams()) == 4
    assert d.by_reader() == {"r1": 3, "r2": 1}


def test_feed_takes_arrays_and_single_objects_and_yields_new_events_in_order():
    d = Deduper()
    first = json.dumps([ev(1), ev(2), ev(3)]).encode()
    again = json.dumps([ev(2), ev(3), ev(4)])
    single = json.dumps(ev(5))
    out = [e["seq"] for p in (first, again, single, first) for e in d.feed(p)]
    assert out == [1, 2, 3, 4, 5]
    assert d.received == 10 and d.duplicates == 5


@pytest.mark.parametrize("payload", [b"42", b'"text"', b"[1, 2]", b"not json", b'[{"seq": 1}, 3]'])
def test_a_message_that_is_not_events_is_refused(payload):
    with pytest.raises(ValueError):
        events_of(payload)


@pytest.mark.parametrize("seq", [None, 0, -1, "7", True, 1.5])
def test_events_without_a_usable_seq_pass_and_are_not_counted(seq):
    d = Deduper()
    e = ev(1)
    e["seq"] = seq
    assert d.add(e) and d.add(e)
    assert d.received == 0 and d.streams() == []


def test_memory_stays_small_for_events_in_order():
    d = Deduper()
    for s in range(1, 100001):
        d.add(ev(s))
    stream = d._streams[("gw", "run1", "r1")]
    assert stream.low == 100000 and not stream.above
