"""Opening a reader under asyncio without blocking the loop, and the
background inventory's statistics."""

import asyncio
import socket
import time

import pytest

import uhf_rfid

from test_inventory import live_uiis


@pytest.fixture
def unanswered_port():
    """A loopback port whose accept queue is full: a connect to it waits
    for the SYN to be taken, as to a reader that does not answer.  The
    listener and the queued clients are yielded too, so a test can free a
    place in the queue."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(0)
    port = server.getsockname()[1]
    queued = []
    try:
        # Fill the queue: connects that return at once are taken; the
        # first one that does not is the sign that it is full.
        for _ in range(8):
            c = socket.socket()
            c.settimeout(0.2)
            if c.connect_ex(("127.0.0.1", port)) != 0:
                c.close()
                break
            queued.append(c)
        assert queued, "no connection was queued at all"
        yield port, server, queued
    finally:
        for c in queued:
            c.close()
        server.close()


def test_tcp_async_leaves_the_loop_running_while_it_connects(unanswered_port):
    port, _, _ = unanswered_port

    async def run():
        ticks = 0
        stop = asyncio.Event()

        async def tick():
            nonlocal ticks
            while not stop.is_set():
                ticks += 1
                await asyncio.sleep(0.01)
        ticker = asyncio.create_task(tick())
        start = time.monotonic()
        with pytest.raises(uhf_rfid.ReaderTimeoutError):
            await uhf_rfid.Reader.tcp_async("127.0.0.1", port, timeout=0.8)
        took = time.monotonic() - start
        stop.set()
        await ticker
        return ticks, took
    ticks, took = asyncio.run(run())
    assert took >= 0.7
    # A blocked loop would have ticked once or twice.
    assert ticks >= 20, ticks


def test_tcp_async_and_serial_async_open_readers(sim):
    async def run():
        tcp = await uhf_rfid.Reader.tcp_async("127.0.0.1", sim.tcp_port)
        pty = await uhf_rfid.Reader.serial_async(sim.pty_path)
        try:
            return tcp.info().model, pty.info().model, tcp.is_open and pty.is_open
        finally:
            tcp.close()
            pty.close()
    assert asyncio.run(run()) == ("UHF-SIM-1000", "UHF-SIM-1000", True)


@pytest.mark.parametrize("opener, error", [
    (lambda: uhf_rfid.Reader.tcp_async("127.0.0.1", 0), ValueError),
    (lambda: uhf_rfid.Reader.tcp_async(b"127.0.0.1", 4001), TypeError),
    (lambda: uhf_rfid.Reader.tcp_async("127.0.0.1", 4001, timeout=0), ValueError),
    (lambda: uhf_rfid.Reader.serial_async(42), TypeError),
])
def test_async_opens_refuse_bad_arguments_before_connecting(opener, error):
    async def run():
        start = time.monotonic()
        with pytest.raises(error):
            await opener()
        return time.monotonic() - start
    assert asyncio.run(run()) < 0.5


def test_a_cancelled_tcp_async_closes_the_reader_it_gets(unanswered_port):
    port, server, queued = unanswered_port

    async def run():
        task = asyncio.create_task(uhf_rfid.Reader.tcp_async("127.0.0.1", port, timeout=5.0))
        await asyncio.sleep(0.2)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        # Room in the queue: the connect goes through (at the SYN's next
        # try), and the reader it makes is closed, not handed to anyone.
        mine = {c.getsockname() for c in queued}
        server.settimeout(8)
        loop = asyncio.get_running_loop()
        while True:
            conn, peer = await loop.run_in_executor(None, server.accept)
            if peer not in mine:
                break
            conn.close()
        deadline = time.monotonic() + 8
        conn.settimeout(0.2)
        while time.monotonic() < deadline:
            try:
                if conn.recv(64) == b"":
                    return True
            except socket.timeout:
                await asyncio.sleep(0.05)
        return False
    closed = asyncio.run(run())
    assert closed, "the reader of a cancelled open kept its connection"


def test_background_stop_returns_the_inventory_stats(tcp_reader, sim):
    seen = []
    bg = tcp_reader.start_inventory(seen.append)
    start = time.monotonic()
    deadline = start + 5
    while len({r.uii for r in seen}) < len(live_uiis(sim)) and time.monotonic() < deadline:
        time.sleep(0.05)
    stats = bg.stop()
    wall = time.monotonic() - start
    assert isinstance(stats, uhf_rfid.InventoryStats)
    assert stats.reads == len(seen) == bg.reads
    assert stats.tags == len({r.uii for r in seen}) == len(live_uiis(sim))
    assert (stats.damaged, stats.status_frames) == (0, 0)
    assert 0 < stats.seconds <= wall + 0.1


def test_background_stats_count_damaged_reports_and_an_inventory_that_ended():
    with uhf_rfid.Simulator(crc_rate=0.2, seed=7) as sim, \
            uhf_rfid.Reader.tcp("127.0.0.1", sim.tcp_port) as reader:
        seen = []
        bg = reader.start_inventory(seen.append, duration=0.5)
        bg.join(5)
        assert not bg.running
        stats = bg.stop()
        assert stats.reads == len(seen) > 0
        assert stats.damaged > 0
        assert 0.45 <= stats.seconds < 2
