"""Callbacks that call back into their own reader, a program that ends
while an inventory still runs, and how an inventory ended when something
else stopped it first."""

import subprocess
import sys
import textwrap
import threading
import time

import pytest

import uhf_rfid


def call_from_callback(reader, outcome):
    """A callback that runs another command on reader, once, and keeps
    what it got."""
    calls = []

    def callback(*_):
        if not calls:
            calls.append(1)  # before the command: it is traced too
            try:
                outcome.append(reader.device_state())
            except uhf_rfid.ReaderError as e:
                outcome.append(e)
    return callback


def test_a_command_from_a_trace_callback_is_refused_and_the_command_traced_goes_on(tcp_reader):
    # The trace callback runs while the reader is in the middle of an
    # exchange: a command sent from there would take the reply that the
    # traced command waits for.
    outcome = []
    callback = call_from_callback(tcp_reader, outcome)
    tcp_reader.set_trace(lambda event: event.kind == "sent" and callback())
    info = tcp_reader.info()
    tcp_reader.set_trace(None)
    assert info.model.startswith("UHF-SIM")
    assert len(outcome) == 1 and isinstance(outcome[0], uhf_rfid.BusyError), outcome
    assert "callback" in str(outcome[0])
    assert tcp_reader.device_state() == 0


def test_a_command_from_a_progress_callback_is_refused_and_the_update_goes_on(tcp_reader, sim):
    outcome = []
    image = bytes(range(256)) * 4
    result = tcp_reader.update_firmware(image, call_from_callback(tcp_reader, outcome))
    assert result.outcome == 0 and result.bytes == len(image)
    assert len(outcome) == 1 and isinstance(outcome[0], uhf_rfid.BusyError), outcome
    assert tcp_reader.device_state() == 0


# Programs that end while an inventory still runs: in the background, in
# a generator left suspended, or in a generator on a daemon thread; with a
# trace as well, so that the library's own thread wants Python too.
EXIT_WITH_INVENTORY = textwrap.dedent("""
    import threading, time, uhf_rfid
    sim = uhf_rfid.Simulator(tcp=True)
    reader = uhf_rfid.Reader.tcp("127.0.0.1", sim.tcp_port)
    if {trace}:
        reader.set_trace(lambda event: None)
    seen = []
    if "{how}" == "background":
        inventory = reader.start_inventory(seen.append)
    elif "{how}" == "suspended":
        reads = reader.inventory()
        seen.append(next(reads))
    else:
        threading.Thread(target=lambda: seen.extend(reader.inventory()), daemon=True).start()
    while not seen:
        time.sleep(0.01)
    print("reads", flush=True)
""")


@pytest.mark.parametrize("how", ["background", "suspended", "daemon thread"])
@pytest.mark.parametrize("trace", [False, True])
def test_a_program_may_end_while_an_inventory_runs(how, trace):
    for _ in range(2):  # the end races the threads
        p = subprocess.run([sys.executable, "-c", EXIT_WITH_INVENTORY.format(how=how, trace=trace)],
                           capture_output=True, text=True, timeout=30)
        assert (p.returncode, p.stdout, p.stderr) == (0, "reads\n", "")


# How an inventory ended stays with it when something else stopped the
# reader's inventory before its own stop(): a close() of the reader, or the
# start of the next inventory once it had ended by itself.
def test_a_close_before_stop_keeps_the_link_failure_of_a_background_inventory():
    sim = uhf_rfid.Simulator(tcp=True)
    try:
        reader = uhf_rfid.Reader.tcp("127.0.0.1", sim.tcp_port)
        held = threading.Event()
        inventory = reader.start_inventory(lambda read: held.wait(10), silence=0.5)
        time.sleep(0.2)
        sim.stop()
        deadline = time.monotonic() + 10
        while reader._r.background_running() and time.monotonic() < deadline:
            time.sleep(0.01)
        reader.close()
        held.set()
        with pytest.raises(uhf_rfid.TransportError):
            inventory.stop()
        assert reader.last_inventory_stats.end == "link_failed"
    finally:
        sim.stop()


def test_a_close_from_the_callback_keeps_the_stats(tcp_reader):
    def callback(read):
        tcp_reader.close()
    stats = tcp_reader.start_inventory(callback).stop()
    assert stats.end == "completed" and stats.reads >= 1, stats


def test_an_inventory_that_ended_keeps_its_stats_when_the_next_one_starts_first(tcp_reader):
    first = tcp_reader.inventory(max_reads=3)
    assert next(first)
    deadline = time.monotonic() + 5
    while tcp_reader._r.background_running() and time.monotonic() < deadline:
        time.sleep(0.01)
    second = tcp_reader.inventory()
    assert next(second)
    second.close()
    assert len(list(first)) == 2
    stats = tcp_reader.last_inventory_stats
    assert (stats.reads, stats.end) == (3, "completed"), stats
