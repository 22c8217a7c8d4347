"""Every error class for its result code, with the name in the message."""

import pickle

import pytest

import uhf_rfid
from uhf_rfid import errors

SAVE_SETTING = 0x0E
DEVICE_STATE = 0x02


# (what the simulator does to the next command, the class, the code's name)
CASES = [
    ("status 0x01", uhf_rfid.ParamError, "UHF_RFID_ERR_PARAM"),
    ("status 0x02", uhf_rfid.StatusError, "UHF_RFID_ERR_STATUS_02"),
    ("status 0x17", uhf_rfid.StatusError, "UHF_RFID_ERR_STATUS_17"),
    ("silence", uhf_rfid.ReaderTimeoutError, "UHF_RFID_ERR_TIMEOUT"),
    ("bad crc", uhf_rfid.CrcError, "UHF_RFID_ERR_CRC"),
    ("drop", uhf_rfid.TransportError, None),
]


@pytest.mark.parametrize("fault,cls,name", CASES, ids=[c[0] for c in CASES])
def test_error_class_for_the_readers_answer(tcp_reader, sim, fault, cls, name):
    code = SAVE_SETTING if fault.startswith("status") else DEVICE_STATE
    if fault.startswith("status"):
        sim.reply_status(code, int(fault.split()[1], 16))
    elif fault == "silence":
        sim.reply_nothing(code)
    elif fault == "bad crc":
        sim.reply_bad_crc(code)
    else:
        sim.drop_on(code)
    call = tcp_reader.save_settings if code == SAVE_SETTING else tcp_reader.device_state
    with pytest.raises(cls) as e:
        call()
    err = e.value
    assert isinstance(err, uhf_rfid.ReaderError)
    assert err.name == uhf_rfid.result_name(err.code)
    assert err.name in str(err) and str(err.code) in str(err)
    if name:
        assert err.name == name
    assert type(pickle.loads(pickle.dumps(err))) is cls


def test_tag_and_busy_and_response_errors(tcp_reader, sim):
    # The ISO Query read shares its code with the RF power read; this
    # reader answers it in that form until an ISO command took the code.
    with pytest.raises(uhf_rfid.ResponseError) as e:
        tcp_reader.get_query()
    assert "UHF_RFID_ERR_RESPONSE" in str(e.value)
    with pytest.raises(uhf_rfid.TagError) as e:
        tcp_reader.write_tag(sim.tags()[1].uii, "epc", 2, b"\x00\x01")
    assert e.value.name in str(e.value)
    gen = tcp_reader.inventory(duration=10)
    next(gen)
    with pytest.raises(uhf_rfid.BusyError):
        tcp_reader.rf_power
    gen.close()
    assert tcp_reader.info().model


def test_every_code_maps_to_its_class():
    table = {-238: uhf_rfid.ReaderTimeoutError, -232: uhf_rfid.CrcError,
             -253: uhf_rfid.TransportError, -233: uhf_rfid.TransportError,
             -254: uhf_rfid.TransportError, -172: uhf_rfid.TagError, -163: uhf_rfid.TagError,
             -249: uhf_rfid.StatusError, 0x42: uhf_rfid.StatusError, -252: uhf_rfid.ParamError,
             -241: uhf_rfid.ResponseError, -100: uhf_rfid.BusyError, -9999: uhf_rfid.ReaderError}
    for code, cls in table.items():
        assert errors.error_class(code) is cls, code
    assert issubclass(uhf_rfid.ReaderTimeoutError, TimeoutError)
    assert issubclass(uhf_rfid.ParamError, ValueError)


def test_open_failures_name_what_failed(tmp_path):
    with pytest.raises(uhf_rfid.TransportError) as e:
        uhf_rfid.Reader.serial(str(tmp_path / "no-such-tty"))
    assert "no-such-tty" in str(e.value)
    with uhf_rfid.Simulator() as sim:
        port = sim.tcp_port
    with pytest.raises(uhf_rfid.TransportError) as e:
        uhf_rfid.Reader.tcp("127.0.0.1", port, timeout=1.0)
    assert str(port) in str(e.value)


def test_a_closed_reader_raises(sim):
    r = uhf_rfid.Reader.tcp("127.0.0.1", sim.tcp_port)
    r.close()
    r.close()  # harmless
    assert not r.is_open
    with pytest.raises(uhf_rfid.TransportError) as e:
        r.info()
    assert e.value.name == "UHF_RFID_ERR_HANDLE"
