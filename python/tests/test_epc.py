"""The EPC codec through uhf_rfid.epc."""

import pytest

from uhf_rfid import epc

SGTIN_HEX = "3074257BF7194E4000001A85"
SGTIN_TAG_URI = "urn:epc:tag:sgtin-96:3.0614141.812345.6789"


@pytest.mark.parametrize("given", [SGTIN_HEX, SGTIN_HEX.lower(), "3074 257B F719 4E40 0000 1A85",
                                   bytes.fromhex(SGTIN_HEX), bytearray.fromhex(SGTIN_HEX)])
def test_decode_bytes_or_hex(given):
    r = epc.decode(given)
    assert r.ok
    assert r.scheme == "sgtin-96"
    assert r.uri == "urn:epc:id:sgtin:0614141.812345.6789"
    assert r.tag_uri == SGTIN_TAG_URI
    assert r.element_string.startswith("(01)")
    assert r.fields["company_prefix"] == "0614141"
    assert r.fields["serial"] == "6789"
    assert r.hex == SGTIN_HEX


def test_encode_round_trips():
    bits = epc.encode_uri(SGTIN_TAG_URI)
    assert bits.hex().upper() == SGTIN_HEX
    r = epc.decode(bits)
    assert epc.encode(r.scheme, r.fields) == bits
    assert epc.pc_word(len(bits)) == 0x3000


@pytest.mark.parametrize("given,scheme", [("FF00", "unknown"), ("30", "invalid"), ("XYZ", "invalid"),
                                          (b"", "unknown")])
def test_what_does_not_decode_is_described(given, scheme):
    r = epc.decode(given)
    assert not r.ok
    assert r.scheme == scheme
    assert r.error


def test_decode_with_pc_and_bad_encodings():
    assert epc.decode(bytes.fromhex(SGTIN_HEX) + b"\0\0", pc=0x3000).ok
    with pytest.raises(epc.EpcError) as e:
        epc.encode_uri("urn:epc:id:sgtin:0614141.812345.6789")
    assert isinstance(e.value, ValueError)
    with pytest.raises(TypeError):
        epc.decode(12345)


def test_decode_tid():
    t = epc.decode_tid("E2801105200000000000")
    assert t.ok and t.allocation_class == 0xE2 and t.allocation_name == "GS1"


@pytest.mark.parametrize("epc_bytes,pc", [(0, 0x0000), (1, 0x0800), (62, 0xF800)])
def test_pc_word_of_the_lengths_its_five_bits_hold(epc_bytes, pc):
    assert epc.pc_word(epc_bytes) == pc


# 0xF800 says 62 bytes: a PC word for a longer EPC would store it cut.
@pytest.mark.parametrize("epc_bytes,exc", [(63, ValueError), (10**6, ValueError), (-1, ValueError),
                                           (12.0, TypeError), (True, TypeError)])
def test_pc_word_refuses_a_length_it_cannot_hold(epc_bytes, exc):
    with pytest.raises(exc):
        epc.pc_word(epc_bytes)
