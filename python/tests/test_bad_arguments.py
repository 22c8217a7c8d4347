"""Bad arguments raise ValueError or TypeError before anything is sent."""

import pytest

import uhf_rfid

UII = bytes(range(12))

# (call on the reader, the exception)
CASES = [
    ("uii a str", lambda r: r.read_tag("E200", "user", 0, 1), TypeError),
    ("uii a list", lambda r: r.write_tag([1, 2], "user", 0, b"\0\0"), TypeError),
    ("uii empty", lambda r: r.read_tag(b"", "user", 0, 1), ValueError),
    ("uii too long", lambda r: r.read_tag(bytes(32), "user", 0, 1), ValueError),
    ("no such bank", lambda r: r.read("flash", 0, 1), ValueError),
    ("bank 4", lambda r: r.read(4, 0, 1), ValueError),
    ("bank a float", lambda r: r.read(1.0, 0, 1), TypeError),
    ("count 256", lambda r: r.read("user", 0, 256), ValueError),
    ("count negative", lambda r: r.read("user", 0, -1), ValueError),
    ("count a str", lambda r: r.read("user", 0, "2"), TypeError),
    ("ptr too big", lambda r: r.read("user", 0x10000, 1), ValueError),
    ("odd data", lambda r: r.write("user", 0, b"\x01"), ValueError),
    ("no data", lambda r: r.write("user", 0, b""), ValueError),
    ("124 words", lambda r: r.write("user", 0, bytes(248)), ValueError),
    ("word too big", lambda r: r.write("user", 0, [0x10000]), ValueError),
    ("data a str", lambda r: r.write("user", 0, "0102"), TypeError),
    ("password 3 bytes", lambda r: r.read("user", 0, 1, b"\0\0\0"), ValueError),
    ("password a str", lambda r: r.read("user", 0, 1, "00000000"), TypeError),
    ("kill without password", lambda r: r.kill(None), TypeError),
    ("duration negative", lambda r: next(r.inventory(duration=-1)), ValueError),
    ("duration zero", lambda r: next(r.inventory(duration=0)), ValueError),
    ("duration a str", lambda r: next(r.inventory(duration="2")), TypeError),
    ("wait too long", lambda r: r.read("user", 0, 1, wait=100), ValueError),
    ("power 256", lambda r: setattr(r, "rf_power", (256, 0)), ValueError),
    ("bad address", lambda r: setattr(r, "network", uhf_rfid.NetworkInfo("1.2.3", "0.0.0.0",
                                                                          "0.0.0.0", 1)), ValueError),
    ("mask too short", lambda r: r.set_select(uhf_rfid.SelectParams(mask_bits=16, mask=b"\1")),
     ValueError),
    # bytes(2) would be a mask of two zero bytes
    ("select mask an int", lambda r: r.set_select(uhf_rfid.SelectParams(mask_bits=16, mask=2)),
     TypeError),
    ("sort mask an int", lambda r: r.set_sort(uhf_rfid.SortParams(mask_bits=16, mask=2)),
     TypeError),
    ("duty of three values", lambda r: setattr(r, "duty", (1, 2, 3)), ValueError),
    ("block size", lambda r: r.update_firmware(b"\0" * 10, block_size=256), ValueError),
    ("callback", lambda r: r.start_inventory(42), TypeError),
]


@pytest.mark.parametrize("call,exc", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_argument_is_refused_before_sending(tcp_reader, sim, call, exc):
    sim.clear_received()
    with pytest.raises(exc):
        call(tcp_reader)
    assert sim.received() == []
    assert not tcp_reader._r.background_running()


@pytest.mark.parametrize("args,exc", [(("127.0.0.1", 0), ValueError), (("127.0.0.1", 70000), ValueError),
                                      ((b"127.0.0.1", 4001), TypeError),
                                      (("127.0.0.1", 4001, -1), ValueError)])
def test_bad_open_arguments(args, exc):
    with pytest.raises(exc):
        uhf_rfid.Reader.tcp(*args)


def test_unknown_simulator_fault_is_refused():
    with pytest.raises(TypeError):
        uhf_rfid.Simulator(crc=0.5)


# The rules for the values are the C++ reader's: its refusal arrives as
# ParamError (a ValueError) with its reason, before anything is sent.
@pytest.mark.parametrize("call,reason", [
    (lambda r: r.read_tag(b"", "user", 0, 1), "the UII must be 1 to 31 bytes"),
    (lambda r: r.write_tag(bytes(32), "user", 0, b"\0\0"), "the UII must be 1 to 31 bytes"),
    (lambda r: r.write("user", 0, b"\x01"), "whole 16-bit words"),
    (lambda r: r.set_query(uhf_rfid.QueryParams(4, 0, 0)), "sel and session 0 to 3"),
], ids=["empty uii", "uii of 32 bytes", "odd data", "query sel 4"])
def test_the_cpp_readers_refusal_comes_through(tcp_reader, sim, call, reason):
    sim.clear_received()
    with pytest.raises(uhf_rfid.ParamError) as e:
        call(tcp_reader)
    assert e.value.name == "UHF_RFID_ERR_PARAM"
    assert reason in str(e.value)
    assert sim.received() == []
