"""Typed records of the uhf_rfid package: inventory reads, tag-access
results, reader information and settings."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from enum import IntEnum
from typing import Any, List, NamedTuple, Optional, Tuple, Union

__all__ = [
    "Bank",
    "TagRead",
    "TagResult",
    "InventoryStats",
    "ReaderInfo",
    "FreqConfig",
    "NetworkInfo",
    "QueryParams",
    "SelectParams",
    "SortParams",
    "Settings",
    "FirmwareProgress",
    "FirmwareResult",
    "Diagnostics",
    "TraceEvent",
    "Password",
    "PasswordLike",
]


class Bank(IntEnum):
    """Memory banks of a tag."""

    RESERVED = 0
    UII = 1
    EPC = 1
    TID = 2
    USER = 3


class TagRead(NamedTuple):
    """One inventory read.

    Attributes:
        uii: the tag's UII as bytes.
        pc: the tag's PC word.
        rssi: the RSSI byte of the tag's reply.
        antenna: the antenna that read the tag.
        time: when the report was taken (seconds since the epoch).
        gb: read under the GB air interface.
    """

    uii: bytes
    pc: int
    rssi: int
    antenna: int
    time: float
    gb: bool = False

    def hex(self) -> str:
        """The UII in upper-case hex."""
        return self.uii.hex().upper()


class TagResult(NamedTuple):
    """The report of one tag after an access (read, write, lock, kill,
    erase).

    Attributes:
        uii: the UII of the tag that answered.
        ok: the tag reported success.
        result: the tag's result byte (0xFF success under ISO, 0x00 under
            GB, else the tag's error code).
        antenna, rssi: from the report.
        data: for a read, the words read (2 bytes per word, high byte first).
        report: the report's six bytes as the reader sent them.
    """

    uii: bytes
    ok: bool
    result: int
    antenna: int
    rssi: int
    data: bytes
    report: bytes

    def words(self) -> List[int]:
        """data as 16-bit words."""
        return [int.from_bytes(self.data[i:i + 2], "big") for i in range(0, len(self.data) - 1, 2)]


class InventoryStats(NamedTuple):
    """What an inventory did: reads delivered, different tags, damaged
    reports skipped (crc_errors + malformed), status frames seen, its
    length in seconds, the silent inventories started again, and how it
    ended ("completed", "link_failed", "reader_silent", "inventory_ended",
    "start_failed", "fetch_failed", "stop_failed", "not_started")."""

    reads: int
    tags: int
    damaged: int
    status_frames: int
    seconds: float
    crc_errors: int = 0
    malformed: int = 0
    restarts: int = 0
    end: str = "not_started"


def _text(block: bytes) -> str:
    return block.split(b"\0", 1)[0].decode("latin-1").strip()


@dataclass(frozen=True)
class ReaderInfo:
    """The reader's information record: model, name, hardware and firmware
    text, and the raw blocks they come from."""

    model: str
    name: str
    hardware: str
    firmware: str
    raw: Tuple[bytes, bytes, bytes, bytes] = field(repr=False)

    @classmethod
    def from_blocks(cls, blocks: Tuple[bytes, bytes, bytes, bytes]) -> "ReaderInfo":
        a, b, c, d = blocks
        return cls(model=_text(b), name=_text(a), hardware=_text(c), firmware=_text(d), raw=blocks)


@dataclass(frozen=True)
class FreqConfig:
    """The reader's frequency record (five fields, passed through)."""

    byte1: int
    word1: int
    word2: int
    word3: int
    byte2: int


@dataclass(frozen=True)
class NetworkInfo:
    """The reader's network settings: address, netmask, gateway, port."""

    ip: str
    netmask: str
    gateway: str
    port: int

    @staticmethod
    def pack(dotted: str) -> int:
        """a.b.c.d as a 32-bit value (a in the top byte)."""
        parts = dotted.split(".")
        if len(parts) != 4 or not all(p.isdigit() and 0 <= int(p) <= 255 for p in parts):
            raise ValueError(f"not an IPv4 address: {dotted!r}")
        value = 0
        for p in parts:
            value = value << 8 | int(p)
        return value

    @staticmethod
    def unpack(value: int) -> str:
        return ".".join(str(value >> s & 0xFF) for s in (24, 16, 8, 0))


@dataclass(frozen=True)
class QueryParams:
    """Query parameters: sel 0-3, session 0-3, target 0-1."""

    sel: int = 0
    session: int = 0
    target: int = 0


@dataclass(frozen=True)
class SelectParams:
    """ISO Select parameters (the mask compared from mask_ptr, in bits)."""

    option: int = 0
    truncate: int = 0
    target: int = 0
    action: int = 0
    bank: int = Bank.UII
    mask_ptr: int = 0
    mask_bits: int = 0
    mask: bytes = b""


@dataclass(frozen=True)
class SortParams:
    """GB Sort parameters."""

    target: int = 0
    rule: int = 0
    bank: int = Bank.UII
    mask_ptr: int = 0
    mask_bits: int = 0
    mask: bytes = b""


@dataclass(frozen=True)
class Settings:
    """A snapshot of the reader's settings (Reader.settings())."""

    rf_power: Tuple[int, int]
    freq: FreqConfig
    antenna: int
    modulation: int
    duty: Tuple[int, int]
    sleep_time: int
    rfid_type: int
    network: NetworkInfo


class FirmwareProgress(NamedTuple):
    """Progress of a firmware update, given to the progress callback."""

    blocks_done: int
    blocks_total: int
    bytes_done: int
    bytes_total: int


class FirmwareResult(NamedTuple):
    """The outcome of a firmware update."""

    bytes: int
    blocks: int
    retries: int
    reports: int
    outcome: int


@dataclass(frozen=True)
class Diagnostics:
    """The reader's state for a support report."""

    device_state: int
    temperature: Tuple[int, int]
    cr_log_head: int
    cr_log: List[bytes]
    int_status_head: int
    int_status: List[bytes]
    fifo_head: bytes
    fifo: bytes


class TraceEvent(NamedTuple):
    """One frame on the wire, or bytes the library discarded.

    kind is "sent", "received" or "discarded"; reason (for discards) is
    "noise", "bad-crc", "wrong-code" or "purge".  line is the decoded
    one-line form.  Password bytes of access and kill commands are masked.
    """

    kind: str
    reason: Optional[str]
    time: float
    data: bytes
    password_masked: bool
    line: str


class Password:
    """An access or kill password: four bytes, never shown.

    Its repr and str are ``Password(****)``; the bytes are reached only
    through bytes(password).  Build one from bytes, from a file holding 8
    hex digits (or 4 raw bytes), or from an environment variable holding 8
    hex digits.
    """

    __slots__ = ("_value",)

    def __init__(self, value: Union[bytes, bytearray, "Password"]) -> None:
        if isinstance(value, Password):
            value = bytes(value)
        if not isinstance(value, (bytes, bytearray)):
            raise TypeError("a password is bytes (4 of them), Password.from_file or Password.from_env")
        if len(value) != 4:
            raise ValueError("a password is 4 bytes")
        self._value = bytes(value)

    @classmethod
    def from_hex(cls, text: str) -> "Password":
        """From 8 hex digits (spaces ignored)."""
        digits = "".join(text.split())
        if len(digits) != 8:
            raise ValueError("a password is 8 hex digits")
        try:
            return cls(bytes.fromhex(digits))
        except ValueError:
            raise ValueError("a password is 8 hex digits") from None

    @classmethod
    def from_file(cls, path: Union[str, "os.PathLike[str]"]) -> "Password":
        """From a file holding 8 hex digits, or exactly 4 raw bytes."""
        with open(path, "rb") as f:
            data = f.read()
        if len(data) == 4:
            return cls(data)
        try:
            return cls.from_hex(data.decode("ascii"))
        except (UnicodeDecodeError, ValueError):
            raise ValueError(f"{os.fspath(path)!s}: a password file holds 8 hex digits or 4 bytes") from None

    @classmethod
    def from_env(cls, name: str) -> "Password":
        """From an environment variable holding 8 hex digits."""
        text = os.environ.get(name)
        if text is None:
            raise KeyError(f"environment variable {name} is not set")
        try:
            return cls.from_hex(text)
        except ValueError:
            raise ValueError(f"environment variable {name}: a password is 8 hex digits") from None

    def __bytes__(self) -> bytes:
        return self._value

    def __repr__(self) -> str:
        return "Password(****)"

    __str__ = __repr__

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Password) and other._value == self._value

    def __hash__(self) -> int:
        return hash(self._value)

    def __reduce__(self) -> Any:
        raise TypeError("a Password is not pickled")


PasswordLike = Union[bytes, bytearray, Password, None]
