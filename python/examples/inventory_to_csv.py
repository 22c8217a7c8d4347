"""Runs an inventory and writes one CSV line per read.

    python3 inventory_to_csv.py --sim reads.csv
    python3 inventory_to_csv.py --tcp 192.168.1.100:4001 --duration 10 reads.csv
"""

import argparse
import csv
import datetime
import sys

import uhf_rfid


def open_reader(args, stack):
    if args.sim:
        sim = stack.enter_context(uhf_rfid.Simulator())
        return uhf_rfid.Reader.tcp(*sim.address)
    if args.tcp:
        host, _, port = args.tcp.rpartition(":")
        return uhf_rfid.Reader.tcp(host, int(port))
    return uhf_rfid.Reader.serial(args.serial)


def main():
    import contextlib
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    link = p.add_mutually_exclusive_group(required=True)
    link.add_argument("--sim", action="store_true")
    link.add_argument("--tcp", metavar="HOST:PORT")
    link.add_argument("--serial", metavar="PORT")
    p.add_argument("--duration", type=float, default=2.0)
    p.add_argument("output", help="CSV file ('-' for standard output)")
    args = p.parse_args()

    with contextlib.ExitStack() as stack:
        reader = stack.enter_context(open_reader(args, stack))
        out = sys.stdout if args.output == "-" else stack.enter_context(
            open(args.output, "w", newline=""))
        w = csv.writer(out)
        w.writerow(["time", "uii", "pc", "rssi", "antenna", "epc_uri"])
        n = 0
        for tag in reader.inventory(duration=args.duration):
            when = datetime.datetime.fromtimestamp(tag.time, datetime.timezone.utc)
            w.writerow([when.isoformat(timespec="milliseconds"), tag.hex(), f"{tag.pc:04X}",
                        tag.rssi, tag.antenna, uhf_rfid.epc.decode(tag.uii, pc=tag.pc).uri])
            n += 1
    print(f"{n} reads written", file=sys.stderr)


if __name__ == "__main__":
    main()
