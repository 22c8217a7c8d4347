"""Fixtures: the bundled simulator, and a reader connected to it over
loopback TCP or over a pseudo-terminal."""

import pytest

import uhf_rfid


@pytest.fixture
def sim():
    s = uhf_rfid.Simulator(tcp=True, pty=True)
    yield s
    s.stop()


@pytest.fixture(params=["tcp", "pty"])
def reader(request, sim):
    if request.param == "tcp":
        r = uhf_rfid.Reader.tcp("127.0.0.1", sim.tcp_port)
    else:
        r = uhf_rfid.Reader.serial(sim.pty_path)
    yield r
    r.close()


@pytest.fixture
def tcp_reader(sim):
    with uhf_rfid.Reader.tcp("127.0.0.1", sim.tcp_port) as r:
        yield r
