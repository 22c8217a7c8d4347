"""uhf_rfid: drive UHF RFID reader modules from Python.

    import uhf_rfid
    with uhf_rfid.Reader.tcp("192.168.1.100", 4001) as reader:
        for tag in reader.inventory(duration=2.0):
            print(tag.hex(), tag.rssi, tag.antenna)

uhf_rfid.Simulator runs the bundled reader simulator in this process, for
trying the package and testing code without hardware.  uhf_rfid.epc
decodes and encodes EPCs.
"""

from . import _uhf_rfid
from . import epc
from . import events
from .errors import (BusyError, CrcError, ParamError, ReaderError, ReaderTimeoutError,
                     ResponseError, StatusError, TagError, TransportError, error_class, make_error)
from .reader import BackgroundInventory, Reader
from .records import (Bank, Diagnostics, FirmwareProgress, FirmwareResult, FreqConfig,
                      InventoryStats, NetworkInfo, Password, QueryParams, ReaderInfo,
                      SelectParams, Settings, SortParams, TagRead, TagResult, TraceEvent)
from .simulator import SimTag, Simulator

_uhf_rfid.set_error_factory(make_error)
_uhf_rfid.set_tagread_type(TagRead)

__version__ = _uhf_rfid.__version__  # the project's version, built into the module


def result_name(code: int) -> str:
    """The name of a result code ("UHF_RFID_ERR_TIMEOUT", ...)."""
    return str(_uhf_rfid.result_name(code))


def describe_frame(sent: bool, frame: bytes) -> str:
    """One readable line for a frame (sent=True: a command frame)."""
    return str(_uhf_rfid.describe_frame(sent, bytes(frame)))


__all__ = [
    "Reader", "BackgroundInventory", "Simulator", "SimTag", "epc", "events",
    "ReaderError", "ReaderTimeoutError", "CrcError", "TransportError", "TagError",
    "StatusError", "ResponseError", "BusyError", "ParamError", "error_class",
    "Bank", "TagRead", "TagResult", "InventoryStats", "ReaderInfo", "FreqConfig",
    "NetworkInfo", "QueryParams", "SelectParams", "SortParams", "Settings",
    "FirmwareProgress", "FirmwareResult", "Diagnostics", "TraceEvent", "Password",
    "result_name", "describe_frame",
]
