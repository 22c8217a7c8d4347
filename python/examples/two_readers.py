"""Two readers on two threads, each with its own inventory, at the same
time.  Every blocking call releases the GIL, so the readers really run in
parallel.

    python3 two_readers.py --sim
    python3 two_readers.py --tcp 192.168.1.100:4001 --tcp 192.168.1.101:4001
"""

import argparse
import threading
import time

import uhf_rfid


def inventory(name, reader, duration, results):
    seen = {}
    for tag in reader.inventory(duration=duration):
        seen[tag.uii] = seen.get(tag.uii, 0) + 1
    results[name] = seen


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--sim", action="store_true", help="two simulators in this process")
    p.add_argument("--tcp", action="append", default=[], metavar="HOST:PORT")
    p.add_argument("--duration", type=float, default=2.0)
    args = p.parse_args()

    sims = []
    if args.sim:
        sims = [uhf_rfid.Simulator(), uhf_rfid.Simulator()]
        links = [s.address for s in sims]
    else:
        if len(args.tcp) != 2:
            p.error("give --sim or two --tcp HOST:PORT")
        links = [(h, int(port)) for h, _, port in (t.rpartition(":") for t in args.tcp)]
    readers = [uhf_rfid.Reader.tcp(*link) for link in links]
    results = {}
    start = time.monotonic()
    threads = [threading.Thread(target=inventory, args=(r.link, r, args.duration, results))
               for r in readers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start
    for name, seen in results.items():
        print(f"{name}: {len(seen)} tags, {sum(seen.values())} reads")
    print(f"both in {wall:.2f} s (each ran {args.duration:g} s)")
    for r in readers:
        r.close()
    for s in sims:
        s.stop()


if __name__ == "__main__":
    main()
