"""Two readers on two Python threads run at the same time: the GIL is
released while a call waits for its reader."""

import threading
import time

import uhf_rfid

# A serial line's pace: an information reply (about 100 bytes) takes about
# 10 ms, so each call spends its time waiting for the reader.
PACE = 10472
CALLS = 25


def work(sim):
    with uhf_rfid.Reader.tcp("127.0.0.1", sim.tcp_port) as r:
        for _ in range(CALLS):
            assert r.info().model


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def test_two_readers_on_two_threads_run_in_parallel():
    sims = [uhf_rfid.Simulator(bytes_per_second=PACE) for _ in range(2)]
    try:
        alone = [timed(lambda s=s: work(s)) for s in sims]

        def both():
            errors = []
            def run(s):
                try:
                    work(s)
                except BaseException as e:  # noqa: B902 - reported below
                    errors.append(e)
            threads = [threading.Thread(target=run, args=(s,)) for s in sims]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            assert errors == []
        together = timed(both)
        # In series it would take the sum; in parallel about the longer one.
        assert together < 0.75 * sum(alone), (together, alone)
    finally:
        for s in sims:
            s.stop()


def test_two_inventories_on_two_threads_see_their_own_tags():
    sims = [uhf_rfid.Simulator() for _ in range(2)]
    sims[0].set_tags([(b"\xaa\xaa", b"\xe2\x80", 2, 0, 0)])
    sims[1].set_tags([(b"\xbb\xbb", b"\xe2\x80", 2, 0, 0), (b"\xcc\xcc", b"\xe2\x80", 2, 0, 0)])
    seen = [set(), set()]

    def run(i):
        with uhf_rfid.Reader.tcp("127.0.0.1", sims[i].tcp_port) as r:
            for tag in r.inventory(duration=0.5):
                seen[i].add(tag.uii)
    try:
        threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(10)
        assert seen == [{b"\xaa\xaa"}, {b"\xbb\xbb", b"\xcc\xcc"}]
    finally:
        for s in sims:
            s.stop()


def test_one_reader_shared_by_threads_serialises_calls(tcp_reader):
    results = []

    def run():
        for _ in range(20):
            results.append(tcp_reader.rf_power)
    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [(30, 30)] * 80
