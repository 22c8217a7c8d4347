"""EPC and TID decoding and EPC encoding (GS1 EPC Tag Data Standard).

    >>> from uhf_rfid import epc
    >>> r = epc.decode("3074257BF7194E4000001A85")
    >>> r.scheme, r.uri
    ('sgtin-96', 'urn:epc:id:sgtin:0614141.812345.6789')
    >>> epc.encode_uri("urn:epc:tag:sgtin-96:3.0614141.812345.6789").hex().upper()
    '3074257BF7194E4000001A85'
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

from . import _uhf_rfid as _native

__all__ = ["EpcResult", "Tid", "EpcError", "decode", "encode", "encode_uri", "pc_word", "decode_tid"]


class EpcError(ValueError):
    """An EPC could not be encoded; .field names the field at fault."""

    def __init__(self, message: str, field: str) -> None:
        super().__init__(f"{message} ({field})" if field else message)
        self.field = field


@dataclass(frozen=True)
class EpcResult:
    """A decoded EPC.  scheme is "sgtin-96", ... when it decodes,
    "unknown" for a header of no scheme, "invalid" for a field that breaks
    the standard (error and error_field say which)."""

    scheme: str
    uri: str
    tag_uri: str
    element_string: str
    fields: Dict[str, str]
    error: str
    error_field: str
    hex: str
    raw_uri: str
    header_scheme: str

    @property
    def ok(self) -> bool:
        """True when the EPC decoded."""
        return bool(self.uri)


@dataclass(frozen=True)
class Tid:
    """What a TID bank says about the chip."""

    ok: bool
    error: str
    hex: str
    allocation_class: int
    allocation_name: str
    xtid: bool
    security: bool
    file: bool
    mask_designer: int
    maker: str
    model: int
    xtid_header: int
    serial_bits: int
    serial: str
    manufacturer: int


def _result(d: Dict[str, Any]) -> EpcResult:
    d = dict(d)
    d["fields"] = dict(d["fields"])
    return EpcResult(**d)


def decode(epc: Union[bytes, bytearray, str], pc: Optional[int] = None) -> EpcResult:
    """Decodes EPC bits given as bytes or as hex text.  With pc (the PC
    word of an inventory read), its length field says how many bytes are
    EPC."""
    if isinstance(epc, str):
        if pc is not None:
            epc = bytes.fromhex("".join(epc.split()))
        else:
            return _result(_native.epc_decode_hex(epc))
    if not isinstance(epc, (bytes, bytearray)):
        raise TypeError(f"an EPC is bytes or hex text, not {type(epc).__name__}")
    if pc is not None:
        if isinstance(pc, bool) or not isinstance(pc, int) or not 0 <= pc <= 0xFFFF:
            raise ValueError("pc is a 16-bit word")
        return _result(_native.epc_decode_with_pc(pc, bytes(epc)))
    return _result(_native.epc_decode(bytes(epc)))


def _encoded(t: Tuple[bytes, str, str]) -> bytes:
    data, error, where = t
    if error:
        raise EpcError(error, where)
    return bytes(data)


def encode_uri(tag_uri: str) -> bytes:
    """The EPC bits of a tag URI ("urn:epc:tag:sgtin-96:3.0614141.812345.6789"),
    padded to whole words.  Raises EpcError."""
    if not isinstance(tag_uri, str):
        raise TypeError("a tag URI is a str")
    return _encoded(_native.epc_encode_uri(tag_uri))


def encode(scheme: str, fields: Union[Mapping[str, str], Sequence[Tuple[str, str]]]) -> bytes:
    """The EPC bits of a scheme and its fields (named as EpcResult.fields);
    encode(r.scheme, r.fields) of a decoded result gives the same bits."""
    items = list(fields.items()) if isinstance(fields, Mapping) else list(fields)
    return _encoded(_native.epc_encode(scheme, [(str(k), str(v)) for k, v in items]))


# The PC word's five bits of length: at most 31 words.
_MAX_EPC_BYTES = 62


def pc_word(epc_bytes: int, user_memory: bool = False) -> int:
    """The PC word for an EPC of epc_bytes bytes (0 to 62, rounded up to
    whole words)."""
    if isinstance(epc_bytes, bool) or not isinstance(epc_bytes, int):
        raise TypeError(f"epc_bytes must be an int, not {type(epc_bytes).__name__}")
    if not 0 <= epc_bytes <= _MAX_EPC_BYTES:
        raise ValueError(f"a PC word holds an EPC of 0 to {_MAX_EPC_BYTES} bytes, not {epc_bytes}")
    return int(_native.epc_pc_word(epc_bytes, bool(user_memory)))


def decode_tid(tid: Union[bytes, bytearray, str]) -> Tid:
    """Decodes a TID bank from word 0 (bytes or hex text)."""
    if isinstance(tid, str):
        tid = bytes.fromhex("".join(tid.split()))
    return Tid(**_native.epc_decode_tid(bytes(tid)))
