"""uhf_rfid.Reader: one reader module over TCP or a serial port.

Each Reader owns a protocol engine of its own, so one program can drive
many readers, from many threads: every blocking call releases the GIL.
Calls on one Reader from several threads are serialised by that reader.
While an inventory streams (inventory(), start_inventory(),
inventory_async()), every other operation on the same reader raises
:class:`~uhf_rfid.BusyError`.
"""

from __future__ import annotations

import asyncio
import atexit
import os
import threading
import time
import weakref
from typing import (Any, AsyncIterator, Callable, Iterator, List, Optional, Sequence, Set,
                    Tuple, Union)

from . import _uhf_rfid as _native
from .errors import ReaderError
from .records import (Bank, Diagnostics, FirmwareProgress, FirmwareResult, FreqConfig,
                      InventoryStats, NetworkInfo, Password, PasswordLike, QueryParams,
                      ReaderInfo, SelectParams, Settings, SortParams, TagRead, TagResult,
                      TraceEvent)

__all__ = ["Reader", "BackgroundInventory"]

BankLike = Union[Bank, int, str]
PathLike = Union[str, "os.PathLike[str]"]

_NO_PASSWORD = bytes(4)
_ISO_DONE = 0xFF
_GB_DONE = 0x00
_TRACE_KINDS = ("sent", "received", "discarded")
_TRACE_REASONS = (None, "noise", "bad-crc", "wrong-code", "purge")
_BANK_NAMES = {"reserved": Bank.RESERVED, "uii": Bank.UII, "epc": Bank.EPC, "tid": Bank.TID,
               "user": Bank.USER}


# ---- conversions of Python values to the types the C++ reader takes.  The
# rules for the values themselves (a UII of 1 to 31 bytes, whole words,
# timeouts, Query and mask ranges, firmware options) are the C++ reader's:
# it refuses them with ParamError (a ValueError) before anything is sent.

def _int(value: Any, what: str, low: int, high: int) -> int:
    """An int that fits the C++ parameter's type (low to high)."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} must be {low} to {high}, not {value}")
    return value


def _seconds(value: Any, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number of seconds, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{what} must not be negative, not {value}")
    return float(value)


# The wait for the next report of a streamed access.  Checked here, not
# left to the C++ reader: the access on every tag sends its command before
# the collection of the reports takes the wait.
_MAX_WAIT = 65.535


def _wait(value: Any) -> float:
    wait = _seconds(value, "wait")
    if wait > _MAX_WAIT:
        raise ValueError(f"wait must be at most {_MAX_WAIT} seconds, not {value}")
    return wait


def _bank(value: BankLike) -> int:
    if isinstance(value, str):
        try:
            return int(_BANK_NAMES[value.lower()])
        except KeyError:
            raise ValueError(f"no memory bank {value!r} (reserved, uii/epc, tid, user)") from None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"bank must be a Bank, an int or a name, not {type(value).__name__}")
    return int(Bank(value))  # ValueError for a number that is no bank


def _uii(value: Any, required: bool = True) -> Optional[bytes]:
    if value is None and not required:
        return None
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"a UII is bytes, not {type(value).__name__}")
    return bytes(value)


def _mask(value: Any) -> bytes:
    # Not bytes(value): an int n would become n zero bytes.
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"a mask is bytes, not {type(value).__name__}")
    return bytes(value)


def _password(value: PasswordLike) -> bytes:
    if value is None:
        return _NO_PASSWORD
    return bytes(value if isinstance(value, Password) else Password(value))


def _words(data: Any) -> bytes:
    """Data as bytes: given as bytes, or as a list of 16-bit words."""
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data)
    if isinstance(data, (list, tuple)):
        return b"".join(_int(w, "a word", 0, 0xFFFF).to_bytes(2, "big") for w in data)
    raise TypeError(f"data is bytes or a list of 16-bit words, not {type(data).__name__}")


def _results(reports: List[Tuple[bytes, bytes, bytes]], gb: bool) -> List[TagResult]:
    done = _GB_DONE if gb else _ISO_DONE
    return [TagResult(uii=uii, ok=rep[0] == done, result=rep[0], antenna=rep[1], rssi=rep[2],
                      data=data, report=rep) for rep, uii, data in reports]


class _Setting:
    """A reader setting as a property: reading it asks the reader, setting
    it sends it.  get/set name the native calls; to_value turns the native
    result into the property's value, to_args the value into the native
    call's arguments."""

    def __init__(self, get: str, set: str, doc: str,
                 to_value: Callable[[Any], Any] = lambda v: v,
                 to_args: Callable[[Any], Tuple[Any, ...]] = lambda v: (v,)) -> None:
        self._get, self._set, self.__doc__ = get, set, doc
        self._to_value, self._to_args = to_value, to_args

    def __get__(self, reader: Any, owner: Any = None) -> Any:
        if reader is None:
            return self
        return self._to_value(getattr(reader._r, self._get)())

    def __set__(self, reader: Any, value: Any) -> None:
        getattr(reader._r, self._set)(*self._to_args(value))


def _bytes_of(*names: str) -> Callable[[Any], Tuple[int, ...]]:
    """A tuple of byte values, each checked to fit its byte."""
    def convert(value: Any) -> Tuple[int, ...]:
        values = tuple(value)
        if len(values) != len(names):
            raise ValueError(f"{len(names)} values: {', '.join(names)}")
        return tuple(_int(v, n, 0, 255) for v, n in zip(values, names))
    return convert


def _duty(values: Tuple[Any, ...]) -> Tuple[int, int]:
    if len(values) != 2:
        raise ValueError("2 values: duty1, duty2")
    return _int(values[0], "duty1", 0, 255), _int(values[1], "duty2", 0, 0xFFFFFFFF)


def _typed(kind: type, convert: Callable[[Any], Tuple[Any, ...]]) -> Callable[[Any], Tuple[Any, ...]]:
    def check(value: Any) -> Tuple[Any, ...]:
        if not isinstance(value, kind):
            raise TypeError(f"the value is a {kind.__name__}")
        return convert(value)
    return check


async def _open_off_loop(open_reader: Callable[[], "Reader"]) -> "Reader":
    """Runs open_reader on the event loop's executor and hands its reader
    (or its error) back to the loop.  A reader whose opener was cancelled
    meanwhile is closed, not left to the garbage collector."""
    loop = asyncio.get_running_loop()
    opened: "asyncio.Future[Reader]" = loop.create_future()

    def deliver(reader: Optional["Reader"], error: Optional[BaseException]) -> None:
        if opened.cancelled():
            if reader is not None:
                reader.close()
        elif error is not None:
            opened.set_exception(error)
        elif reader is not None:
            opened.set_result(reader)

    def run() -> None:
        try:
            reader = open_reader()
        except BaseException as e:  # handed to the awaiting task
            loop.call_soon_threadsafe(deliver, None, e)
        else:
            try:
                loop.call_soon_threadsafe(deliver, reader, None)
            except RuntimeError:  # the loop has closed meanwhile
                reader.close()

    loop.run_in_executor(None, run)
    return await opened


class Reader:
    """One reader module.  Open it with :meth:`tcp` or :meth:`serial`;
    use it as a context manager, or call :meth:`close`."""

    def __init__(self, native: Any) -> None:
        """Not called directly: use Reader.tcp() or Reader.serial()."""
        self._r = native
        self._trace: Optional[Callable[[TraceEvent], None]] = None
        self._last_stats: Optional[InventoryStats] = None

    # ---- opening and closing ----
    @classmethod
    def tcp(cls, host: str, port: int, timeout: float = 3.0) -> "Reader":
        """Connects to a reader over TCP (host name or IPv4 address).

        Raises TransportError naming host and port when it cannot connect.
        """
        if not isinstance(host, str):
            raise TypeError(f"host must be a str, not {type(host).__name__}")
        port = _int(port, "port", 1, 65535)
        timeout = _seconds(timeout, "timeout")
        return cls(_native.Reader.tcp(host, port, timeout))

    @classmethod
    def serial(cls, name: Union[str, "os.PathLike[str]"]) -> "Reader":
        """Opens a reader on a serial port: "COMn" or a device path
        ("/dev/ttyUSB0", "/dev/serial/by-id/...")."""
        if not isinstance(name, (str, os.PathLike)):
            raise TypeError(f"a serial port is a str or a path, not {type(name).__name__}")
        return cls(_native.Reader.serial(os.fspath(name)))

    @classmethod
    async def tcp_async(cls, host: str, port: int, timeout: float = 3.0) -> "Reader":
        """Reader.tcp() for asyncio: ``reader = await Reader.tcp_async(host, port)``.

        The connection is made on the event loop's executor, so the loop
        goes on meanwhile; bad arguments raise at once.  A cancelled open
        closes the reader as soon as its connection attempt ends.
        """
        if not isinstance(host, str):
            raise TypeError(f"host must be a str, not {type(host).__name__}")
        _int(port, "port", 1, 65535)
        if _seconds(timeout, "timeout") == 0:
            raise ValueError("timeout must be above 0 seconds")
        return await _open_off_loop(lambda: cls.tcp(host, port, timeout))

    @classmethod
    async def serial_async(cls, name: Union[str, "os.PathLike[str]"]) -> "Reader":
        """Reader.serial() for asyncio: the port is opened on the event
        loop's executor.  A cancelled open closes the reader."""
        if not isinstance(name, (str, os.PathLike)):
            raise TypeError(f"a serial port is a str or a path, not {type(name).__name__}")
        return await _open_off_loop(lambda: cls.serial(name))

    def close(self) -> None:
        """Stops a running inventory and closes the connection.  Harmless
        when already closed."""
        self._r.close()

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    @property
    def is_open(self) -> bool:
        """True while the connection is open."""
        return bool(self._r.is_open())

    @property
    def link(self) -> str:
        """"tcp:HOST:PORT" or "serial:PATH"; "" when closed."""
        return str(self._r.link())

    def __repr__(self) -> str:
        return f"<uhf_rfid.Reader {self.link or 'closed'}>"

    # ---- information and state ----
    def info(self) -> ReaderInfo:
        """The reader's information record (model, name, hardware, firmware)."""
        return ReaderInfo.from_blocks(self._r.info())

    def device_state(self) -> int:
        """The reader's state word."""
        return int(self._r.get_device_state())

    def temperature(self) -> Tuple[int, int]:
        """The reader's two temperature bytes."""
        return tuple(self._r.get_temperature())  # type: ignore[return-value]

    def set_temperature(self, temp1: int, temp2: int) -> None:
        """Sets the two temperature bytes (the reader's limits)."""
        self._r.set_temperature(_int(temp1, "temp1", 0, 255), _int(temp2, "temp2", 0, 255))

    def reboot(self) -> None:
        """Reboots the reader (the saved settings come back)."""
        self._r.reboot()

    def save_settings(self) -> None:
        """Stores the settings in force in the reader's settings store."""
        self._r.save_settings()

    def restore_settings(self) -> None:
        """Brings back the reader's factory settings."""
        self._r.restore_settings()

    def settings(self) -> Settings:
        """A snapshot of the reader's settings."""
        return Settings(rf_power=self.rf_power, freq=self.freq, antenna=self.antenna,
                        modulation=self.modulation, duty=self.duty, sleep_time=self.sleep_time,
                        rfid_type=self.rfid_type, network=self.network)

    # Settings as properties, one row each: reading one asks the reader,
    # setting one sends it.
    rf_power = _Setting("get_rf_power", "set_rf_power", "The two RF power bytes.",
                        tuple, _bytes_of("power1", "power2"))
    freq = _Setting("get_freq", "set_freq", "The frequency record.",
                    lambda v: FreqConfig(*v),
                    _typed(FreqConfig, lambda f: (_int(f.byte1, "byte1", 0, 255),
                                                  _int(f.word1, "word1", 0, 0xFFFF),
                                                  _int(f.word2, "word2", 0, 0xFFFF),
                                                  _int(f.word3, "word3", 0, 0xFFFF),
                                                  _int(f.byte2, "byte2", 0, 255))))
    antenna = _Setting("get_antenna", "set_antenna", "The antenna byte.", int,
                       lambda v: (_int(v, "antenna", 0, 255),))
    modulation = _Setting("get_modu", "set_modu", "The modulation byte.", int,
                          lambda v: (_int(v, "modulation", 0, 255),))
    duty = _Setting("get_duty", "set_duty", "The duty cycle: a byte and a 32-bit value.", tuple,
                    lambda v: _duty(tuple(v)))
    sleep_time = _Setting("get_sleep_time", "set_sleep_time",
                          "The sleep time word (setting it sends extra byte 0; see set_sleep_time).",
                          int, lambda v: (_int(v, "sleep_time", 0, 0xFFFF), 0))
    rfid_type = _Setting("get_rfid_type", "set_rfid_type", "The RFID type byte.", int,
                         lambda v: (_int(v, "rfid_type", 0, 255),))
    network = _Setting("get_network", "set_network", "The reader's network settings.",
                       lambda v: NetworkInfo(NetworkInfo.unpack(v[0]), NetworkInfo.unpack(v[1]),
                                             NetworkInfo.unpack(v[2]), v[3]),
                       _typed(NetworkInfo, lambda n: (NetworkInfo.pack(n.ip), NetworkInfo.pack(n.netmask),
                                                      NetworkInfo.pack(n.gateway),
                                                      _int(n.port, "port", 0, 65535))))
    gb_rf_params = _Setting("get_gb_rf_param", "set_gb_rf_param",
                            "The GB RF parameter block (five bytes).", tuple,
                            lambda v: (list(_bytes_of("rf1", "rf2", "rf3", "rf4", "rf5")(v)),))

    def set_sleep_time(self, value: int, extra: int = 0) -> None:
        """Sets the sleep time word and its extra byte."""
        self._r.set_sleep_time(_int(value, "sleep_time", 0, 0xFFFF), _int(extra, "extra", 0, 255))

    @property
    def query(self) -> QueryParams:
        """The ISO Query parameters (get_query(gb=True) for GB)."""
        return self.get_query()

    @query.setter
    def query(self, value: QueryParams) -> None:
        self.set_query(value)

    def get_query(self, gb: bool = False) -> QueryParams:
        """The Query parameters of the ISO or the GB air interface.

        The ISO read shares its code with the RF power read; a reader may
        answer it in that form (ResponseError) until an ISO Query was set.
        """
        return QueryParams(*self._r.get_query(bool(gb)))

    def set_query(self, value: QueryParams, gb: bool = False) -> None:
        """Sets the Query parameters of the ISO or the GB air interface."""
        if not isinstance(value, QueryParams):
            raise TypeError("query is a QueryParams")
        self._r.set_query(bool(gb), _int(value.sel, "sel", 0, 255),
                          _int(value.session, "session", 0, 255), _int(value.target, "target", 0, 255))

    def get_select(self) -> SelectParams:
        """The ISO Select parameters."""
        o, t, tg, a, bank, ptr, bits, mask = self._r.get_select()
        return SelectParams(o, t, tg, a, bank, ptr, bits, mask)

    def set_select(self, value: SelectParams) -> None:
        """Sets the ISO Select parameters."""
        if not isinstance(value, SelectParams):
            raise TypeError("select is a SelectParams")
        bits = _int(value.mask_bits, "mask_bits", 0, 255)
        self._r.set_select(_int(value.option, "option", 0, 255), _int(value.truncate, "truncate", 0, 1),
                           _int(value.target, "target", 0, 7), _int(value.action, "action", 0, 7),
                           _bank(value.bank), _int(value.mask_ptr, "mask_ptr", 0, 0xFFFF), bits,
                           _mask(value.mask))

    def get_sort(self) -> SortParams:
        """The GB Sort parameters."""
        return SortParams(*self._r.get_sort())

    def set_sort(self, value: SortParams) -> None:
        """Sets the GB Sort parameters."""
        if not isinstance(value, SortParams):
            raise TypeError("sort is a SortParams")
        bits = _int(value.mask_bits, "mask_bits", 0, 255)
        self._r.set_sort(_int(value.target, "target", 0, 255), _int(value.rule, "rule", 0, 255),
                         _bank(value.bank), _int(value.mask_ptr, "mask_ptr", 0, 0xFFFF), bits,
                         _mask(value.mask))

    def get_query_config(self, selector: int) -> Tuple[int, int, int]:
        """The reader's query configuration for a selector (three bytes)."""
        return tuple(self._r.get_query_config(_int(selector, "selector", 0, 255)))  # type: ignore[return-value]

    def set_query_config(self, selector: int, params: Tuple[int, int, int]) -> None:
        """Sets the query configuration of a selector (three bytes)."""
        a, b, c = params
        self._r.set_query_config(_int(selector, "selector", 0, 255), _int(a, "param1", 0, 255),
                                 _int(b, "param2", 0, 255), _int(c, "param3", 0, 255))

    def get_select_or_sort(self, selector: int) -> Tuple[Tuple[int, int, int, int], int, bytes]:
        """The select/sort configuration of a selector: its four parameter
        bytes, the mask pointer and the mask."""
        p1, p2, p3, p4, ptr, mask = self._r.get_select_or_sort(_int(selector, "selector", 0, 255))
        return (p1, p2, p3, p4), ptr, mask

    def set_select_or_sort(self, selector: int, params: Tuple[int, int, int, int], mask_ptr: int,
                           mask: bytes) -> None:
        """Sets the select/sort configuration of a selector (mask: at most
        31 bytes)."""
        if not isinstance(mask, (bytes, bytearray)):
            raise TypeError("mask is bytes")
        p = [_int(v, "a parameter byte", 0, 255) for v in params]
        if len(p) != 4:
            raise ValueError("four parameter bytes")
        self._r.set_select_or_sort(_int(selector, "selector", 0, 255), *p,
                                   _int(mask_ptr, "mask_ptr", 0, 0xFFFF), bytes(mask))

    def get_rf_param(self, id: int) -> int:
        """An ISO RF parameter by its id."""
        return int(self._r.get_iso_rf_param(_int(id, "id", 0, 255)))

    def set_rf_param(self, id: int, value: int) -> None:
        """Sets an ISO RF parameter."""
        self._r.set_iso_rf_param(_int(id, "id", 0, 255), _int(value, "value", 0, 255))

    def get_coil(self, gb: bool = False) -> Tuple[int, ...]:
        """The coil bytes: two (ISO) or three (GB)."""
        return tuple(self._r.get_coil(bool(gb)))

    def set_coil(self, coil: Sequence[int], gb: bool = False) -> None:
        """Sets the coil bytes: two (ISO) or three (GB)."""
        values = [_int(v, "a coil byte", 0, 255) for v in coil]
        if len(values) != (3 if gb else 2):
            raise ValueError("the coil is 2 bytes (ISO) or 3 bytes (GB)")
        self._r.set_coil(bool(gb), values)

    def sparm(self, gb: bool = False) -> Tuple[bytes, bytes]:
        """The air interface's S parameters: a 6-byte and a 12-byte block."""
        a, b = self._r.sparm(bool(gb))
        return a, b

    def save_air_settings(self, gb: bool = False) -> None:
        """Stores the ISO (or GB) air-interface settings in the reader."""
        self._r.save_air_settings(bool(gb))

    # ---- inventory ----
    @staticmethod
    def _inventory_args(duration: Optional[float], gb: bool, max_reads: int, max_tags: int,
                        silence: float, option: int, param: int, queue: int) -> Tuple[Any, ...]:
        d = 0.0 if duration is None else _seconds(duration, "duration")
        if duration is not None and d == 0:
            raise ValueError("duration must be above 0 seconds (None: until stopped)")
        return (d, bool(gb), _int(max_reads, "max_reads", 0, 2**62), _int(max_tags, "max_tags", 0, 2**62),
                _seconds(silence, "silence"), _int(option, "option", 0, 255),
                _int(param, "param", 0, 0xFFFFFFFF), _int(queue, "queue", 1, 1 << 24))

    def inventory(self, duration: Optional[float] = None, gb: bool = False, *, max_reads: int = 0,
                  max_tags: int = 0, silence: float = 2.0, option: int = 0, param: int = 0,
                  queue: int = 65536) -> Iterator[TagRead]:
        """Runs the reader's inventory and yields each read as a TagRead.

        Args:
            duration: seconds; None runs until the loop stops.
            gb: the GB air interface instead of ISO 18000-63.
            max_reads: stop after this many reads (0: no limit).
            max_tags: stop once this many different UIIs were read.
            silence: seconds without a report after which the reader is
                asked whether it still answers (0: never).
            option, param: the reader's inventory option byte and parameter.
            queue: reads held while the loop body is busy.

        Leaving the loop early (break, an exception, Ctrl-C) or closing the
        generator stops the reader's inventory; the reader is then ready
        for the next command.  The error that ends an inventory (a link
        that fails, a reader that goes silent) is raised from the loop.
        """
        # The arguments are checked now; the reader's inventory starts with
        # the first next(), so a generator that is never run holds nothing.
        args = self._inventory_args(duration, gb, max_reads, max_tags, silence, option, param, queue)
        return self._iterate(args)

    def _iterate(self, args: Tuple[Any, ...]) -> Iterator[TagRead]:
        yield from self._drain(self._r.start_inventory(*args))

    def _drain(self, handle: Any) -> Iterator[TagRead]:
        # The native side builds the TagRead objects; batches of them come
        # as lists.
        _streams.add(handle)
        try:
            while True:
                batch = handle.next(3600.0)
                if batch is None:
                    return
                yield from batch
        finally:
            self._last_stats = InventoryStats(*handle.close(False))

    @property
    def last_inventory_stats(self) -> Optional[InventoryStats]:
        """What the last inventory that ended did (reads, damaged reports
        skipped and counted, how it ended); None before the first."""
        return self._last_stats

    def start_inventory(self, callback: Callable[[TagRead], Any], duration: Optional[float] = None,
                        gb: bool = False, **options: Any) -> "BackgroundInventory":
        """Runs the inventory in the background and calls callback(read)
        for each read, on a thread of its own.  Returns a handle whose
        stop() ends it (and raises the error that ended it, or the
        callback's exception).  Options as for inventory()."""
        if not callable(callback):
            raise TypeError("callback must be callable")
        args = self._inventory_args(duration, gb, options.pop("max_reads", 0),
                                    options.pop("max_tags", 0), options.pop("silence", 2.0),
                                    options.pop("option", 0), options.pop("param", 0),
                                    options.pop("queue", 65536))
        if options:
            raise TypeError(f"unknown options: {', '.join(options)}")
        # Started here, so that a stop() right after this returns is not
        # missed by an inventory that has yet to begin.
        handle = self._r.start_inventory(*args)
        return BackgroundInventory(self._drain(handle), callback, self._r.stop_inventory,
                                   lambda: tuple(handle.close(True)))

    async def inventory_async(self, duration: Optional[float] = None, gb: bool = False,
                              **options: Any) -> AsyncIterator[TagRead]:
        """The inventory as an asynchronous iterator:
        ``async for tag in reader.inventory_async(duration=2): ...``.

        The waits run in the event loop's executor, so the loop stays free.
        Leaving the loop stops the reader's inventory.
        """
        args = self._inventory_args(duration, gb, options.pop("max_reads", 0),
                                    options.pop("max_tags", 0), options.pop("silence", 2.0),
                                    options.pop("option", 0), options.pop("param", 0),
                                    options.pop("queue", 65536))
        if options:
            raise TypeError(f"unknown options: {', '.join(options)}")
        handle = self._r.start_inventory(*args)
        _streams.add(handle)
        loop = asyncio.get_running_loop()
        try:
            while True:
                batch = await loop.run_in_executor(None, handle.next, 0.1)
                if batch is None:
                    return
                for t in batch:
                    yield t
        finally:
            stats = await loop.run_in_executor(None, handle.close, False)
            self._last_stats = InventoryStats(*stats)

    def stop_inventory(self) -> None:
        """Ends a running inventory from any thread (within about 0.1 s)."""
        self._r.stop_inventory()

    # ---- tag access ----
    # Each operation works on every tag that answers (uii=None) or on the
    # one tag with that UII; it returns the reports of the tags that
    # answered.  The *_tag forms aim at one tag and raise when it did not
    # answer (ReaderTimeoutError) or reported an error (TagError).
    def read(self, bank: BankLike, ptr: int, count: int, password: PasswordLike = None, *,
             uii: Optional[bytes] = None, gb: bool = False, option: int = 0,
             wait: float = 0.5) -> List[TagResult]:
        """Reads count words from bank at word ptr; each result has its data."""
        args = (_bank(bank), _int(ptr, "ptr", 0, 0xFFFF), _int(count, "count", 0, 255))
        return _results(self._r.read(bool(gb), *args, _password(password), _uii(uii, False),
                                     _int(option, "option", 0, 255), _wait(wait)), gb)

    def write(self, bank: BankLike, ptr: int, data: Union[bytes, Sequence[int]],
              password: PasswordLike = None, *, uii: Optional[bytes] = None, gb: bool = False,
              option: int = 0, wait: float = 0.5) -> List[TagResult]:
        """Writes whole words (bytes, high byte first, or a list of words)."""
        args = (_bank(bank), _int(ptr, "ptr", 0, 0xFFFF), _words(data))
        return _results(self._r.write(bool(gb), *args, _password(password), _uii(uii, False),
                                      _int(option, "option", 0, 255), _wait(wait)), gb)

    def erase(self, bank: BankLike, ptr: int, count: int, password: PasswordLike = None, *,
              uii: Optional[bytes] = None, option: int = 0, wait: float = 0.5) -> List[TagResult]:
        """Erases count words (GB air interface)."""
        args = (_bank(bank), _int(ptr, "ptr", 0, 0xFFFF), _int(count, "count", 1, 255))
        return _results(self._r.erase(*args, _password(password), _uii(uii, False),
                                      _int(option, "option", 0, 255), _wait(wait)), True)

    def lock(self, lock1: int, lock2: int, lock3: int = 0, password: PasswordLike = None, *,
             uii: Optional[bytes] = None, gb: bool = False, wait: float = 0.5) -> List[TagResult]:
        """Locks: ISO uses lock1 (the area) and lock2 (the action); GB all three."""
        args = (_int(lock1, "lock1", 0, 255), _int(lock2, "lock2", 0, 255), _int(lock3, "lock3", 0, 255))
        return _results(self._r.lock(bool(gb), *args, _password(password), _uii(uii, False),
                                     _wait(wait)), gb)

    def kill(self, password: PasswordLike, *, uii: Optional[bytes] = None, gb: bool = False,
             wait: float = 0.5) -> List[TagResult]:
        """Kills tags with the kill password (bytes or a Password)."""
        if password is None:
            raise TypeError("kill needs the kill password")
        return _results(self._r.kill(bool(gb), _password(password), _uii(uii, False),
                                     _wait(wait)), gb)

    def read_tag(self, uii: bytes, bank: BankLike, ptr: int, count: int,
                 password: PasswordLike = None, *, gb: bool = False) -> bytes:
        """Reads words of the tag with this UII; returns the data bytes.
        Raises ReaderTimeoutError when no tag answered, TagError with the
        tag's code when it reported an error."""
        return bytes(self._r.read_tag(_uii(uii), bool(gb), _bank(bank), _int(ptr, "ptr", 0, 0xFFFF),
                                      _int(count, "count", 0, 255), _password(password)))

    def write_tag(self, uii: bytes, bank: BankLike, ptr: int, data: Union[bytes, Sequence[int]],
                  password: PasswordLike = None, *, gb: bool = False) -> None:
        """Writes words to the tag with this UII."""
        self._r.write_tag(_uii(uii), bool(gb), _bank(bank), _int(ptr, "ptr", 0, 0xFFFF),
                          _words(data), _password(password))

    def lock_tag(self, uii: bytes, lock1: int, lock2: int, lock3: int = 0,
                 password: PasswordLike = None, *, gb: bool = False) -> None:
        """Locks the tag with this UII."""
        self._r.lock_tag(_uii(uii), bool(gb), _int(lock1, "lock1", 0, 255),
                         _int(lock2, "lock2", 0, 255), _int(lock3, "lock3", 0, 255),
                         _password(password))

    def kill_tag(self, uii: bytes, password: PasswordLike, *, gb: bool = False) -> None:
        """Kills the tag with this UII."""
        if password is None:
            raise TypeError("kill_tag needs the kill password")
        self._r.kill_tag(_uii(uii), bool(gb), _password(password))

    def block_write(self, bank: BankLike, ptr: int, data: Union[bytes, Sequence[int]],
                    password: PasswordLike = None, *, uii: Optional[bytes] = None,
                    option: int = 0) -> int:
        """ISO block write; returns the count of words the reader reports."""
        return int(self._r.block_write(_bank(bank), _int(ptr, "ptr", 0, 0xFFFF), _words(data),
                                       _password(password), _uii(uii, False), _int(option, "option", 0, 255)))

    def block_erase(self, bank: BankLike, ptr: int, count: int, password: PasswordLike = None, *,
                    uii: Optional[bytes] = None, option: int = 0) -> int:
        """ISO block erase; returns the count the reader reports."""
        return int(self._r.block_erase(_bank(bank), _int(ptr, "ptr", 0, 0xFFFF),
                                       _int(count, "count", 1, 0xFFFF), _password(password),
                                       _uii(uii, False), _int(option, "option", 0, 255)))

    def block_permalock(self, bank: BankLike, block_ptr: int, block_range: int,
                        mask: bytes = b"", password: PasswordLike = None, *, permalock: bool = False,
                        uii: Optional[bytes] = None) -> Tuple[int, bytes]:
        """ISO block permalock.  permalock=False reads the state of
        block_range groups of 16 blocks; True permalocks the blocks whose
        bits are set in mask (2 * block_range bytes).  Returns the reader's
        count and the state bytes."""
        rng = _int(block_range, "block_range", 1, 255)
        if not isinstance(mask, (bytes, bytearray)):
            raise TypeError("mask is bytes")
        if permalock and len(mask) != 2 * rng:
            raise ValueError("mask must be 2 * block_range bytes")
        count, bits = self._r.block_permalock(_password(password), bool(permalock), _bank(bank),
                                              _int(block_ptr, "block_ptr", 0, 0xFFFF), rng,
                                              bytes(mask), _uii(uii, False))
        return int(count), bits

    # ---- firmware, logs, tests ----
    def update_firmware(self, image: Union[bytes, PathLike],
                        progress: Optional[Callable[[FirmwareProgress], Any]] = None, *,
                        block_size: int = 128, checksum: bool = False, start_timeout: float = 10.0,
                        block_timeout: float = 5.0, retries: int = 3) -> FirmwareResult:
        """Updates the reader's firmware: image as bytes or a file path.
        progress(FirmwareProgress) is called after each block, on this
        thread; an exception it raises ends the update and is raised here.
        A command on this reader from progress raises BusyError.
        """
        if isinstance(image, (bytes, bytearray)):
            img: Union[bytes, str] = bytes(image)
        elif isinstance(image, (str, os.PathLike)):
            img = os.fspath(image)
        else:
            raise TypeError("image is bytes or a file path")
        block_size = _int(block_size, "block_size", 0, 2**62)
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable")
        cb = None if progress is None else (lambda *p: progress(FirmwareProgress(*p)))
        return FirmwareResult(*self._r.update_firmware(img, cb, block_size, bool(checksum),
                                                       _seconds(start_timeout, "start_timeout"),
                                                       _seconds(block_timeout, "block_timeout"),
                                                       _int(retries, "retries", 0, 0xFFFFFFFF)))

    def read_log(self, wait: float = 0.5) -> bytes:
        """The reader's log: every log frame until none comes within wait."""
        return bytes(self._r.read_log(_wait(wait)))

    def test_sensitivity(self, path: PathLike, mode: int = 0, parameter: int = 0,
                         timeout: float = 5.0) -> None:
        """Runs the sensitivity test and writes the data of every frame to
        the file at path."""
        self._r.test_sensitivity(_int(mode, "mode", 0, 255), _int(parameter, "parameter", 0, 0xFFFFFFFF),
                                 _seconds(timeout, "timeout"), os.fspath(path))

    def diagnostics(self) -> Diagnostics:
        """The reader's state, temperature, CR log, interrupt status and
        FIFO in one record."""
        cr_head, cr = self._r.read_cr_log()
        int_head, ints = self._r.read_int_status()
        fifo_head, fifo = self._r.read_fifo()
        return Diagnostics(device_state=self.device_state(), temperature=self.temperature(),
                           cr_log_head=cr_head, cr_log=list(cr), int_status_head=int_head,
                           int_status=list(ints), fifo_head=fifo_head, fifo=fifo)

    def watch(self, which: str, on: bool = True, value: int = 0) -> None:
        """Switches the reader's CR, interrupt or FIFO watch ("cr", "int",
        "fifo") on or off."""
        if which not in ("cr", "int", "fifo"):
            raise ValueError("watch is cr, int or fifo")
        self._r.switch_watch(which, bool(on), _int(value, "value", 0, 0xFFFF))

    def set_trace(self, callback: Optional[Callable[[TraceEvent], Any]]) -> None:
        """Every frame in both directions and every discarded byte go to
        callback(TraceEvent); None switches tracing off.  The callback runs
        on the thread of the operation; what it raises is reported as
        unraisable and does not end the operation.  A command on this
        reader from the callback raises BusyError (the traced command is
        in the middle of its exchange)."""
        if callback is None:
            self._r.set_trace(None)
            return
        if not callable(callback):
            raise TypeError("callback must be callable")

        deliver = callback

        def relay(kind: int, reason: int, time: float, data: bytes, masked: bool, line: str) -> None:
            deliver(TraceEvent(_TRACE_KINDS[kind], _TRACE_REASONS[reason] if kind == 2 else None,
                                time, data, masked, line))
        self._r.set_trace(relay)


# The inventories still running when the program ends.  A thread that is
# inside the library when the interpreter finalises (a daemon thread that
# waits for reads, the library's own thread calling a trace callback) is
# ended by Python as it takes the GIL, through C++ frames that cannot be
# unwound: the process aborts.  So they are stopped first, at exit, which
# runs before the finalisation, with every thread still going: the
# background inventories with their threads waited for, then the streams
# of the generators still open (a thread that waits in one of them gets
# its end).
_running: "weakref.WeakSet[BackgroundInventory]" = weakref.WeakSet()
_streams: "weakref.WeakSet[Any]" = weakref.WeakSet()


@atexit.register
def _stop_running_inventories() -> None:
    running = list(_running)
    for inventory in running:
        inventory._stop.set()
        inventory._stopper()
    for inventory in running:
        inventory._thread.join()
    for handle in list(_streams):
        handle.close(False)
        while handle.busy:
            time.sleep(0.001)


class BackgroundInventory:
    """An inventory running on a thread of its own (Reader.start_inventory).
    Usable as a context manager: leaving the block stops it."""

    def __init__(self, reads: Iterator[TagRead], callback: Callable[[TagRead], Any],
                 stopper: Callable[[], None],
                 native_stats: Callable[[], Tuple[Any, ...]]) -> None:
        self._reads = reads
        self._stopper = stopper
        self._native_stats = native_stats
        self._callback = callback
        self._error: Optional[BaseException] = None
        self._count = 0
        self._uiis: Set[bytes] = set()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="uhf_rfid inventory", daemon=True)
        self._thread.start()
        _running.add(self)

    def _run(self) -> None:
        try:
            for read in self._reads:
                self._count += 1
                self._uiis.add(read.uii)
                self._callback(read)
                if self._stop.is_set():
                    break
        except BaseException as e:  # raised again by stop()
            self._error = e
        finally:
            close = getattr(self._reads, "close", None)
            if close is not None:
                close()
            _running.discard(self)

    @property
    def running(self) -> bool:
        """True until the inventory has ended."""
        return self._thread.is_alive()

    @property
    def reads(self) -> int:
        """Reads delivered so far."""
        return self._count

    def join(self, timeout: Optional[float] = None) -> None:
        """Waits for the inventory's end (its duration, max_reads, ...)."""
        self._thread.join(timeout)

    def stop(self) -> InventoryStats:
        """Stops the inventory and waits for its end; returns what it did,
        as the foreground inventory's statistics: reads and tags count what
        the callback was given, damaged and status_frames what the reader
        sent, seconds the inventory's own time.  Raises the error that
        ended it, or the callback's exception.  The callback itself, whose
        thread cannot wait for its own end, ends the inventory with the
        reader's stop_inventory()."""
        self._stop.set()
        self._stopper()
        self._thread.join()
        if self._error is not None:
            error, self._error = self._error, None
            raise error
        native = InventoryStats(*self._native_stats())
        return native._replace(reads=self._count, tags=len(self._uiis))

    def __enter__(self) -> "BackgroundInventory":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.stop()
