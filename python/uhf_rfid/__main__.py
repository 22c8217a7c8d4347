"""python3 -m uhf_rfid: a small command line that shows the package works.

    python3 -m uhf_rfid --sim inventory --duration 2
    python3 -m uhf_rfid --tcp 192.168.1.100:4001 inventory --duration 2 --decode
    python3 -m uhf_rfid --serial /dev/ttyUSB0 info

The inventory prints the same table as uhfctl: one row per tag with its
read count, when it was first and last seen, its PC, RSSI and antenna.
"""

from __future__ import annotations

import argparse
import sys
import time
from typing import Dict, List, Optional, Sequence, TextIO

from . import epc
from .errors import ReaderError
from .reader import Reader
from .simulator import Simulator


def _uii_text(uii: bytes) -> str:
    if not uii:
        return "(none)"
    text = uii.hex().upper()
    return text[:32] + "..." + text[-4:] if len(text) > 40 else text


def format_table(headings: Sequence[str], rows: Sequence[Sequence[str]]) -> str:
    """Columns as wide as their widest cell, two spaces apart."""
    widths = [len(h) for h in headings]
    for row in rows:
        widths = [max(w, len(c)) for w, c in zip(widths, row)]
    lines = []
    for row in [list(headings)] + [list(r) for r in rows]:
        cells = [c + " " * (w - len(c) + 2) for c, w in zip(row[:-1], widths)]
        lines.append("".join(cells) + row[-1])
    return "".join(line + "\n" for line in lines)


class _Seen:
    __slots__ = ("uii", "reads", "first", "last", "pc", "rssi", "antenna")

    def __init__(self, uii: bytes, at: float) -> None:
        self.uii = uii
        self.reads = 0
        self.first = self.last = at
        self.pc = self.rssi = self.antenna = 0


def run_inventory(reader: Reader, duration: Optional[float], gb: bool, decode: bool,
                  out: TextIO = sys.stdout) -> int:
    """Runs an inventory and prints the table and the summary line."""
    seen: Dict[bytes, _Seen] = {}
    order: List[_Seen] = []
    reads = 0
    start = time.monotonic()
    try:
        for tag in reader.inventory(duration=duration, gb=gb):
            at = time.monotonic() - start
            t = seen.get(tag.uii)
            if t is None:
                t = seen[tag.uii] = _Seen(tag.uii, at)
                order.append(t)
            t.reads += 1
            t.last = at
            t.pc, t.rssi, t.antenna = tag.pc, tag.rssi, tag.antenna
            reads += 1
    except KeyboardInterrupt:
        pass
    # The time the inventory ran, as uhfctl counts it (the reader's stop
    # that follows is not part of it).
    elapsed = time.monotonic() - start
    if duration is not None:
        elapsed = min(elapsed, duration)
    headings = ["UII", "READS", "FIRST S", "LAST S", "PC", "RSSI", "ANT"]
    if decode:
        headings.append("EPC URI")
    rows = []
    for t in order:
        row = [_uii_text(t.uii), str(t.reads), f"{t.first:.3f}", f"{t.last:.3f}",
               f"0x{t.pc:04X}", str(t.rssi), str(t.antenna)]
        if decode:
            r = epc.decode(t.uii, pc=t.pc)
            row.append(r.uri)
        rows.append(row)
    out.write(format_table(headings, rows))
    rate = reads / elapsed if elapsed > 0 else 0.0
    out.write(f"{len(order)} unique tags, {reads} reads in {elapsed:.2f} s: {rate:.1f} reads/s\n")
    return 0


def run_info(reader: Reader, out: TextIO = sys.stdout) -> int:
    """Prints the reader's information record and state."""
    info = reader.info()
    for key, value in (("model", info.model), ("name", info.name), ("hardware", info.hardware),
                       ("firmware", info.firmware), ("state", f"0x{reader.device_state():04X}")):
        out.write(f"{key:<9} {value}\n")
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; returns the exit status."""
    p = argparse.ArgumentParser(prog="python3 -m uhf_rfid",
                                description="Drive a UHF RFID reader (a small demo of the package).")
    link = p.add_mutually_exclusive_group(required=True)
    link.add_argument("--sim", action="store_true", help="the bundled simulator, in this process")
    link.add_argument("--tcp", metavar="HOST:PORT", help="a reader on the network")
    link.add_argument("--serial", metavar="PORT", help="a reader on a serial port (COMn or a path)")
    p.add_argument("--timeout", type=float, default=3.0, help="TCP connect timeout in seconds")
    sub = p.add_subparsers(dest="command", required=True)
    inv = sub.add_parser("inventory", help="run an inventory and show the tags seen")
    inv.add_argument("--duration", type=float, default=None,
                     help="seconds (default: until Ctrl-C)")
    inv.add_argument("--gb", action="store_true", help="GB air interface (default ISO 18000-63)")
    inv.add_argument("--decode", action="store_true", help="add the EPC URI of each tag")
    sub.add_parser("info", help="show the reader's information record")
    a = p.parse_args(argv)

    sim: Optional[Simulator] = None
    try:
        if a.sim:
            sim = Simulator()
            reader = Reader.tcp(*sim.address, a.timeout)
        elif a.tcp:
            host, _, port = a.tcp.rpartition(":")
            if not host or not port.isdigit():
                p.error("--tcp takes HOST:PORT")
            reader = Reader.tcp(host, int(port), a.timeout)
        else:
            reader = Reader.serial(a.serial)
        with reader:
            if a.command == "inventory":
                return run_inventory(reader, a.duration, a.gb, a.decode)
            return run_info(reader)
    except ReaderError as e:
        print(f"uhf_rfid: {e}", file=sys.stderr)
        return 1
    finally:
        if sim is not None:
            sim.stop()


if __name__ == "__main__":
    sys.exit(main())
