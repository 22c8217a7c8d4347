"""Tag access on every tag and on one tag by UII, and passwords."""

import os

import pytest

import uhf_rfid
from uhf_rfid import Password

GUARDED_ACCESS = bytes.fromhex("11223344")  # the demo tag with a locked EPC bank
WRONG = bytes.fromhex("DEADBEEF")


def test_write_then_read_by_uii_returns_the_words(reader, sim):
    tag = sim.tags()[0]
    reader.write_tag(tag.uii, "user", 2, [0x1234, 0xABCD, 0x0042])
    assert reader.read_tag(tag.uii, uhf_rfid.Bank.USER, 2, 3) == bytes.fromhex("1234ABCD0042")
    assert sim.bank(0, 3)[2:5] == [0x1234, 0xABCD, 0x0042]
    # Only that tag was written.
    assert sim.bank(4, 3)[2:5] == [0, 0, 0]


def test_write_on_every_tag_then_read_gives_per_tag_results(tcp_reader, sim):
    results = tcp_reader.write("user", 0, b"\x0b\xad")
    ok = [r for r in results if r.ok]
    assert ok, results
    reads = {r.uii: r for r in tcp_reader.read("user", 0, 1)}
    for r in ok:
        assert reads[r.uii].data == b"\x0b\xad"
        assert reads[r.uii].words() == [0x0BAD]


def test_one_tag_by_uii_puts_the_filter_back(tcp_reader, sim):
    tags = sim.tags()
    tcp_reader.write_tag(tags[4].uii, "user", 0, b"\x55\x66")
    # Afterwards every tag answers again.
    assert {r.uii for r in tcp_reader.read("tid", 0, 1)} == {t.uii for t in tags}


def test_locked_bank_needs_the_access_password(tcp_reader, sim):
    guarded = sim.tags()[1].uii
    with pytest.raises(uhf_rfid.TagError) as e:
        tcp_reader.write_tag(guarded, "epc", 2, b"\x00\x01")
    assert e.value.name.startswith("UHF_RFID_ERR_TAG_")
    # Word 7 is the UII's last word: the tag answers by its new UII.
    tcp_reader.write_tag(guarded, "epc", 7, b"\x00\x01", Password(GUARDED_ACCESS))
    renamed = guarded[:-2] + b"\x00\x01"
    assert tcp_reader.read_tag(renamed, "epc", 2, 6) == renamed


def test_no_tag_with_that_uii_is_a_timeout(tcp_reader):
    with pytest.raises(uhf_rfid.ReaderTimeoutError):
        tcp_reader.read_tag(b"\x99\x99\x99\x99", "user", 0, 1)


def test_passwords_never_show(tcp_reader, sim, tmp_path, monkeypatch):
    guarded = sim.tags()[1].uii
    for pwd in (WRONG, Password(WRONG)):
        with pytest.raises(uhf_rfid.ReaderError) as e:
            tcp_reader.write_tag(guarded, "epc", 2, b"\x00\x01", pwd)
        text = str(e.value) + repr(e.value) + repr(e.value.args)
        for shown in ("deadbeef", "DEADBEEF", "de ad", "DE AD", repr(WRONG), "\\xde\\xad"):
            assert shown not in text
    assert repr(Password(WRONG)) == str(Password(WRONG)) == "Password(****)"
    # A password of the wrong size is refused without its bytes in the text.
    with pytest.raises(ValueError) as e:
        tcp_reader.kill(b"\xde\xad\xbe", uii=guarded)
    assert "\\xde" not in str(e.value) and "deadbe" not in str(e.value).lower()
    # The trace masks it too.
    lines = []
    tcp_reader.set_trace(lambda ev: lines.append(ev))
    tcp_reader.write_tag(guarded, "user", 0, b"\x00\x02", GUARDED_ACCESS)
    tcp_reader.set_trace(None)
    assert any(ev.password_masked for ev in lines)
    for ev in lines:
        assert GUARDED_ACCESS not in ev.data and "11223344" not in ev.line.replace(" ", "")


def test_password_from_file_and_environment(tmp_path, monkeypatch):
    hexfile = tmp_path / "pwd.txt"
    hexfile.write_text("1122 3344\n")
    rawfile = tmp_path / "pwd.bin"
    rawfile.write_bytes(GUARDED_ACCESS)
    monkeypatch.setenv("UHF_TEST_PWD", "11223344")
    for p in (Password.from_file(hexfile), Password.from_file(rawfile),
              Password.from_env("UHF_TEST_PWD")):
        assert bytes(p) == GUARDED_ACCESS
    badfile = tmp_path / "bad.txt"
    badfile.write_text("11223344ff")
    monkeypatch.setenv("UHF_TEST_BAD", "1122334455")
    for make in (lambda: Password.from_file(badfile), lambda: Password.from_env("UHF_TEST_BAD")):
        with pytest.raises(ValueError) as e:
            make()
        assert "1122" not in str(e.value)
    with pytest.raises(KeyError):
        Password.from_env("UHF_TEST_UNSET_VARIABLE")


def test_lock_and_kill_by_uii(tcp_reader, sim):
    tags = sim.tags()
    guarded = tags[1].uii
    with pytest.raises(uhf_rfid.TagError):
        tcp_reader.kill_tag(guarded, WRONG)
    tcp_reader.kill_tag(guarded, bytes.fromhex("55667788"))
    assert [t.killed for t in sim.tags()][1] is True
    assert guarded not in {r.uii for r in tcp_reader.inventory(duration=0.4)}
    # Lock the user bank of tag 0 (area 4, action 1), then a write without
    # the password fails.  Tag 0 has no access password: all zero.
    tcp_reader.lock_tag(tags[0].uii, 4, 1)
    with pytest.raises(uhf_rfid.TagError):
        tcp_reader.write_tag(tags[0].uii, "user", 0, b"\x00\x01", b"\x00\x00\x00\x01")


def test_block_permalock_reads_the_state(tcp_reader, sim):
    perma = sim.tags()[2].uii  # its first 16 user words are permalocked
    count, bits = tcp_reader.block_permalock("user", 0, 1, uii=perma)
    assert bits[:2] == b"\xff\xff"
