"""uhf_rfid.Simulator: the bundled reader simulator, in this process.

It serves the reader's protocol on loopback TCP and on pseudo-terminals,
starts with a field of demo tags, and can misbehave on cue (fault rates,
scripted answers), so that code can be tried and tested without hardware::

    with uhf_rfid.Simulator() as sim:
        with uhf_rfid.Reader.tcp("127.0.0.1", sim.tcp_port) as reader:
            for tag in reader.inventory(duration=1):
                print(tag.hex())
"""

from __future__ import annotations

from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple

from . import _uhf_rfid as _native

__all__ = ["Simulator", "SimTag", "FAULT_OPTIONS"]

# Fault switches: rates are probabilities per frame the simulator sends.
FAULT_OPTIONS = ("seed", "drop_rate", "stall_rate", "stall_ms", "crc_rate", "noise_rate",
                 "noise_max_bytes", "duplicate_rate", "reboot_rate", "reboot_ms", "flood_rate",
                 "flood_ms", "linger_rate")


class SimTag(NamedTuple):
    """An ISO tag in the simulator's field."""

    uii: bytes
    pc: int
    rssi: int
    antenna: int
    killed: bool


class Simulator:
    """A simulated reader.

    Args:
        tcp: listen on loopback TCP (port 0 picks a free port; the port is
            in .tcp_port).  False: no TCP listener.
        pty: also serve a pseudo-terminal (its path is in .pty_path).
        bytes_per_second: pace the output like a serial line (115200 baud
            carries about 10472 bytes/s); 0: as fast as the link takes it.
        **faults: fault switches (FAULT_OPTIONS), e.g. crc_rate=0.1.
    """

    def __init__(self, tcp: bool = True, pty: bool = False, *, port: int = 0,
                 bytes_per_second: int = 0, **faults: Any) -> None:
        self._check_faults(faults)
        self._sim = _native.Simulator(int(bytes_per_second), dict(faults))
        self.tcp_port: Optional[int] = self._sim.listen_tcp(int(port)) if tcp else None
        self.pty_path: Optional[str] = self._sim.open_pty() if pty else None

    @staticmethod
    def _check_faults(faults: Dict[str, Any]) -> None:
        for k in faults:
            if k not in FAULT_OPTIONS:
                raise TypeError(f"unknown fault option {k!r} (one of {', '.join(FAULT_OPTIONS)})")

    def listen_tcp(self, port: int = 0) -> int:
        """Listens on one more loopback port; returns it."""
        return int(self._sim.listen_tcp(port))

    def open_pty(self) -> str:
        """Serves one more pseudo-terminal; returns the path of its slave side."""
        return str(self._sim.open_pty())

    @property
    def address(self) -> Tuple[str, int]:
        """("127.0.0.1", tcp_port)."""
        if self.tcp_port is None:
            raise RuntimeError("the simulator has no TCP listener")
        return ("127.0.0.1", self.tcp_port)

    def stop(self) -> None:
        """Stops serving and drops every connection (as a reader that is
        switched off)."""
        self._sim.stop()

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    # ---- the tag field ----
    def tags(self) -> List[SimTag]:
        """The ISO tags in the field."""
        return [SimTag(*t) for t in self._sim.tags()]

    def set_tags(self, tags: Sequence[Tuple[bytes, bytes, int, int, int]]) -> None:
        """Replaces the field: (uii, tid, user_words, access_pwd, kill_pwd)
        per tag (UII of even length; passwords as 32-bit values)."""
        self._sim.set_tags(list(tags))

    def demo_tags(self) -> None:
        """Brings the demo field back."""
        self._sim.demo_tags()

    def bank(self, index: int, bank: int) -> List[int]:
        """The words of a bank of the tag at index in tags()."""
        return list(self._sim.bank(index, bank))

    def set_report_interval(self, microseconds: int, reports_per_tick: int = 1) -> None:
        """Pace of the inventory stream: reports_per_tick every interval."""
        self._sim.set_report_interval(int(microseconds), int(reports_per_tick))

    # ---- misbehaviour on cue ----
    def set_faults(self, **faults: Any) -> None:
        """Replaces the fault switches while serving (counts restart)."""
        self._check_faults(faults)
        self._sim.set_faults(dict(faults))

    def fault_counts(self) -> Dict[str, int]:
        """What the fault injector has done so far."""
        return dict(self._sim.fault_counts())

    def reply_status(self, code: int, status: int) -> None:
        """The next command with this code is answered with a bare status
        frame."""
        self._sim.reply_status(code, status)

    def reply_bad_crc(self, code: int) -> None:
        """The next command with this code gets an answer with a bad CRC."""
        self._sim.reply_bad_crc(code)

    def reply_nothing(self, code: int) -> None:
        """The next command with this code gets no answer."""
        self._sim.reply_silence(code)

    def drop_on(self, code: int) -> None:
        """The next command with this code drops the connection."""
        self._sim.drop_on(code)

    def received(self) -> List[Tuple[int, bytes]]:
        """Every command received so far: (code, request bytes)."""
        return list(self._sim.received())

    def clear_received(self) -> None:
        """Forgets the commands received so far."""
        self._sim.clear_received()

    @property
    def connections(self) -> int:
        """Host connections accepted so far."""
        return int(self._sim.connections())

    def last_firmware(self) -> bytes:
        """The image of the last firmware update carried through."""
        return bytes(self._sim.last_firmware())
