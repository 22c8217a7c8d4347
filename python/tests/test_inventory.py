"""Inventory through the generator, the background and the asyncio
forms, and what ends an inventory early."""

import asyncio
import os
import signal
import threading
import time

import pytest

import uhf_rfid


def live_uiis(sim):
    return {t.uii for t in sim.tags() if not t.killed}


def test_inventory_yields_exactly_the_simulators_tags(reader, sim):
    # A read's time is the wall clock when it came off the link; bracketed
    # rather than compared with "now", so a clock that steps forward while
    # the test runs (a machine syncing its time) cannot fail it.
    before = time.time()
    reads = list(reader.inventory(duration=0.6))
    after = time.time()
    assert {r.uii for r in reads} == live_uiis(sim)
    by_uii = {t.uii: t for t in sim.tags()}
    for r in reads:
        assert isinstance(r, uhf_rfid.TagRead)
        assert isinstance(r.uii, bytes)
        assert r.hex() == r.uii.hex().upper()
        tag = by_uii[r.uii]
        assert (r.pc, r.antenna) == (tag.pc, tag.antenna)
        assert abs(r.rssi - tag.rssi) <= 8  # the simulated field jitters a little
        assert before - 0.5 <= r.time <= after + 0.5
        assert r.gb is False


def test_a_changed_field_is_what_the_inventory_sees(tcp_reader, sim):
    sim.set_tags([(b"\x01\x02\x03\x04", b"\xe2\x80\x11\x05", 4, 0, 0),
                  (bytes(range(12)), b"\xe2\x80\x11\x05", 4, 0, 0)])
    assert {r.uii for r in tcp_reader.inventory(duration=0.4)} == {b"\x01\x02\x03\x04",
                                                                    bytes(range(12))}


@pytest.mark.parametrize("leave", ["break", "exception", "close"])
def test_leaving_early_leaves_the_reader_usable(reader, sim, leave):
    # The loops as users write them: the generator is not kept in a name,
    # so leaving the loop closes it.
    start = time.monotonic()
    if leave == "break":
        for _ in reader.inventory(duration=30):
            break
    elif leave == "exception":
        with pytest.raises(KeyError):
            for _ in reader.inventory(duration=30):
                raise KeyError("stop")
    else:
        gen = reader.inventory(duration=30)
        next(gen)
        gen.close()
    # The reader's inventory is stopped: the next command is answered and a
    # new inventory runs.
    assert reader.info().model
    assert time.monotonic() - start < 10
    assert {r.uii for r in reader.inventory(duration=0.4)} == live_uiis(sim)


def test_max_reads_and_max_tags_end_the_inventory(tcp_reader, sim):
    assert len(list(tcp_reader.inventory(duration=10, max_reads=25))) == 25
    assert len({r.uii for r in tcp_reader.inventory(duration=10, max_tags=3)}) == 3


def test_stop_inventory_from_another_thread(tcp_reader):
    threading.Timer(0.3, tcp_reader.stop_inventory).start()
    start = time.monotonic()
    n = sum(1 for _ in tcp_reader.inventory())  # no duration: until stopped
    assert n > 0
    assert time.monotonic() - start < 5


def test_ctrl_c_stops_the_inventory_and_the_reader_goes_on(tcp_reader):
    main = threading.get_ident()
    timer = threading.Timer(0.3, lambda: signal.pthread_kill(main, signal.SIGINT))
    timer.start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        for _ in tcp_reader.inventory(duration=30):
            pass
    assert time.monotonic() - start < 5
    assert tcp_reader.info().model


def test_ctrl_c_is_seen_while_no_tag_answers(tcp_reader, sim):
    sim.set_tags([])
    main = threading.get_ident()
    threading.Timer(0.3, lambda: signal.pthread_kill(main, signal.SIGINT)).start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        for _ in tcp_reader.inventory(duration=30, silence=0):
            pass
    assert time.monotonic() - start < 3


def test_other_calls_are_refused_while_an_inventory_streams(tcp_reader):
    gen = tcp_reader.inventory(duration=30)
    next(gen)
    with pytest.raises(uhf_rfid.BusyError) as e:
        tcp_reader.info()
    assert "UHF_RFID_ERR_BUSY" in str(e.value)
    gen.close()
    assert tcp_reader.info().model


def test_a_call_during_a_background_inventory_is_busy_at_once(tcp_reader, sim):
    # Over an empty field each fetch holds the reader for its whole wait
    # (100 ms): 100 refusals that waited for one would take seconds.
    sim.set_tags([])
    with tcp_reader.start_inventory(lambda tag: None):
        time.sleep(0.3)
        start = time.monotonic()
        for _ in range(100):
            with pytest.raises(uhf_rfid.BusyError):
                tcp_reader.info()
        took = time.monotonic() - start
    print(f"BUSY after {took * 10:.3f} ms a call (mean of 100)")
    assert took < 0.5, f"100 refusals took {took:.2f} s"
    assert tcp_reader.info().model


def test_background_inventory_calls_back_until_stopped(tcp_reader, sim):
    seen = []
    with tcp_reader.start_inventory(seen.append) as bg:
        deadline = time.monotonic() + 5
        while len({r.uii for r in seen}) < len(live_uiis(sim)) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert bg.running
    assert not bg.running
    assert {r.uii for r in seen} == live_uiis(sim)
    assert tcp_reader.info().model


def test_background_callback_exception_comes_back_from_stop(tcp_reader):
    def boom(read):
        raise RuntimeError("callback failed")
    bg = tcp_reader.start_inventory(boom, duration=10)
    bg.join(5)
    assert not bg.running
    with pytest.raises(RuntimeError, match="callback failed"):
        bg.stop()
    assert tcp_reader.info().model


def test_async_inventory(tcp_reader, sim):
    async def run():
        seen = set()
        async for tag in tcp_reader.inventory_async(duration=0.5):
            seen.add(tag.uii)
        # Leaving an async loop early stops the reader's inventory too.
        async for tag in tcp_reader.inventory_async(duration=30):
            break
        return seen
    assert asyncio.run(run()) == live_uiis(sim)
    assert tcp_reader.info().model


@pytest.mark.parametrize("link", ["tcp", "pty"])
def test_simulator_killed_mid_inventory_raises_a_transport_error(link):
    sim = uhf_rfid.Simulator(tcp=link == "tcp", pty=link == "pty")
    try:
        r = (uhf_rfid.Reader.tcp("127.0.0.1", sim.tcp_port) if link == "tcp"
             else uhf_rfid.Reader.serial(sim.pty_path))
        outcome = {}

        def run():
            try:
                for _ in r.inventory(duration=60, silence=0.5):
                    pass
                outcome["end"] = "no error"
            except BaseException as e:  # noqa: B902 - the test looks at it
                outcome["end"] = e
        t = threading.Thread(target=run)
        t.start()
        time.sleep(0.3)
        sim.stop()
        t.join(20)
        assert not t.is_alive(), "the inventory hangs after the simulator went away"
        assert isinstance(outcome["end"], uhf_rfid.TransportError), outcome["end"]
        r.close()
    finally:
        sim.stop()


def test_a_generator_never_run_or_dropped_holds_nothing(tcp_reader, sim):
    gen = tcp_reader.inventory(duration=30)
    assert tcp_reader.info().model  # not started: the reader is free
    del gen
    gen = tcp_reader.inventory(duration=30)
    next(gen)
    del gen  # collected mid-loop: its inventory is stopped
    assert tcp_reader.info().model


def test_background_stop_right_after_start(tcp_reader):
    for _ in range(5):
        bg = tcp_reader.start_inventory(lambda read: None)
        start = time.monotonic()
        bg.stop()
        assert time.monotonic() - start < 5
        assert tcp_reader.info().model
