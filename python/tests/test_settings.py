"""Reader settings: what is set is what the reader gives back, on a
reader opened again."""

import pytest

import uhf_rfid
from uhf_rfid import FreqConfig, NetworkInfo, QueryParams, SelectParams, SortParams

# (how to set it, how to read it, the value)
ROUND_TRIPS = [
    ("rf_power", lambda r, v: setattr(r, "rf_power", v), lambda r: r.rf_power, (21, 22)),
    ("freq", lambda r, v: setattr(r, "freq", v), lambda r: r.freq, FreqConfig(2, 920, 925, 250, 8)),
    ("antenna", lambda r, v: setattr(r, "antenna", v), lambda r: r.antenna, 2),
    ("modulation", lambda r, v: setattr(r, "modulation", v), lambda r: r.modulation, 3),
    ("duty", lambda r, v: setattr(r, "duty", v), lambda r: r.duty, (50, 123456)),
    ("sleep_time", lambda r, v: setattr(r, "sleep_time", v), lambda r: r.sleep_time, 0x1234),
    ("rfid_type", lambda r, v: setattr(r, "rfid_type", v), lambda r: r.rfid_type, 2),
    ("network", lambda r, v: setattr(r, "network", v), lambda r: r.network,
     NetworkInfo("10.1.2.3", "255.255.0.0", "10.1.0.1", 6000)),
    ("iso query", lambda r, v: r.set_query(v), lambda r: r.get_query(), QueryParams(1, 2, 1)),
    ("gb query", lambda r, v: r.set_query(v, gb=True), lambda r: r.get_query(gb=True),
     QueryParams(3, 1, 0)),
    ("select", lambda r, v: r.set_select(v), lambda r: r.get_select(),
     SelectParams(1, 0, 4, 0, 1, 32, 16, b"\xe2\x00")),
    ("sort", lambda r, v: r.set_sort(v), lambda r: r.get_sort(), SortParams(1, 2, 1, 0, 8, b"\xaa")),
    ("query config", lambda r, v: r.set_query_config(7, v), lambda r: r.get_query_config(7),
     (1, 2, 3)),
    ("select or sort", lambda r, v: r.set_select_or_sort(9, *v), lambda r: r.get_select_or_sort(9),
     ((1, 2, 3, 4), 0x20, b"\x01\x02\x03")),
    ("iso coil", lambda r, v: r.set_coil(v), lambda r: r.get_coil(), (0x33, 0x44)),
    ("gb coil", lambda r, v: r.set_coil(v, gb=True), lambda r: r.get_coil(gb=True), (1, 2, 3)),
    ("gb rf", lambda r, v: setattr(r, "gb_rf_params", v), lambda r: r.gb_rf_params, (9, 8, 7, 6, 5)),
]


@pytest.mark.parametrize("set_,get,value", [c[1:] for c in ROUND_TRIPS], ids=[c[0] for c in ROUND_TRIPS])
def test_setting_round_trip(sim, set_, get, value):
    with uhf_rfid.Reader.tcp(*sim.address) as r:
        set_(r, value)
    with uhf_rfid.Reader.tcp(*sim.address) as r:
        assert get(r) == value


def test_settings_snapshot_and_save_restore(tcp_reader):
    before = tcp_reader.settings()
    tcp_reader.rf_power = (10, 11)
    tcp_reader.save_settings()
    tcp_reader.reboot()
    assert tcp_reader.rf_power == (10, 11)
    tcp_reader.restore_settings()
    assert tcp_reader.settings() == before
