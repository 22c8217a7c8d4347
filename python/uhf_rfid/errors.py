"""Exceptions of the uhf_rfid package.

Every failure of a reader operation raises :class:`ReaderError` or one of
its subclasses.  Each carries the library's result code (``.code``), its
name (``.name``, e.g. ``"UHF_RFID_ERR_TIMEOUT"``) and a message that says
what failed.  Bad arguments raise ``ValueError`` or ``TypeError`` before
anything is sent to the reader.
"""

from __future__ import annotations

from typing import Any, Dict, Tuple, Type

__all__ = [
    "ReaderError",
    "ReaderTimeoutError",
    "CrcError",
    "TransportError",
    "TagError",
    "StatusError",
    "ResponseError",
    "BusyError",
    "ParamError",
    "error_class",
    "make_error",
]


class ReaderError(Exception):
    """A reader operation failed.

    Attributes:
        code: the library's result code (negative), or a positive status
            byte of the reader.
        name: the code's name, e.g. ``"UHF_RFID_ERR_TIMEOUT"``.
        message: what failed, with the name and a description of the code.
    """

    def __init__(self, code: int, name: str, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.name = name
        self.message = message

    def __str__(self) -> str:
        return self.message

    def __repr__(self) -> str:
        return f"{type(self).__name__}(code={self.code}, name={self.name!r})"

    def __reduce__(self) -> Tuple[Any, Tuple[int, str, str]]:  # picklable across processes
        return (type(self), (self.code, self.name, self.message))


class ReaderTimeoutError(ReaderError, TimeoutError):
    """No complete answer came from the reader in time (UHF_RFID_ERR_TIMEOUT)."""

    def __init__(self, code: int, name: str, message: str) -> None:
        ReaderError.__init__(self, code, name, message)


class CrcError(ReaderError):
    """The reader's answer failed its CRC (UHF_RFID_ERR_CRC)."""


class TransportError(ReaderError):
    """The link to the reader failed: it could not be opened, a send or a
    receive failed, or the reader closed or reset the connection."""


class TagError(ReaderError):
    """A tag answered an access with an error (UHF_RFID_ERR_TAG_*)."""


class StatusError(ReaderError):
    """The reader refused a command with a status byte
    (UHF_RFID_ERR_STATUS_*, or a positive status)."""


class ResponseError(ReaderError):
    """The reader's answer did not have the expected length or content
    (UHF_RFID_ERR_RESPONSE, UHF_RFID_ERR_BUFFER_SMALL)."""


class BusyError(ReaderError):
    """The reader's background inventory owns its frames (UHF_RFID_ERR_BUSY)."""


class ParamError(ReaderError, ValueError):
    """The library or the reader refused an argument (UHF_RFID_ERR_PARAM)."""

    def __init__(self, code: int, name: str, message: str) -> None:
        ReaderError.__init__(self, code, name, message)


# Result codes of <uhf_rfid.h> and the class each one raises.
_BY_CODE: Dict[int, Type[ReaderError]] = {
    -238: ReaderTimeoutError,
    -232: CrcError,
    -255: TransportError,  # bad or closed handle: the reader is not open
    -254: TransportError,
    -253: TransportError,
    -237: TransportError,
    -236: TransportError,
    -234: TransportError,
    -233: TransportError,
    -252: ParamError,
    -241: ResponseError,
    -239: ResponseError,
    -100: BusyError,
}
for _code in range(-176, -162):
    _BY_CODE[_code] = TagError
for _code in (-251, -250, -249, -248, -247, -245, -244, -243, -242, -235):
    _BY_CODE[_code] = StatusError


def error_class(code: int) -> Type[ReaderError]:
    """The exception class raised for a result code."""
    if code > 0:
        return StatusError
    return _BY_CODE.get(code, ReaderError)


def make_error(code: int, name: str, message: str) -> ReaderError:
    """The exception for a result code, its name and a message."""
    return error_class(code)(code, name, message)
