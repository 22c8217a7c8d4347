"""Reads per second and CPU per read of an inventory, through the Python
iterator (reader.inventory()) and through the C++ API alone, on the same
simulator stream.

The simulator runs in a process of its own, so that the CPU time counted
here (every thread of this process) is the library's and the Python
layer's only.  Prints figures; it is not a test.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/inventory_bench.py [--seconds 3]
"""

import argparse
import os
import subprocess
import sys
import time

import uhf_rfid

SERVER = """
import sys, uhf_rfid
sim = uhf_rfid.Simulator()
sim.set_report_interval(int(sys.argv[1]), int(sys.argv[2]))
print(sim.tcp_port, flush=True)
sys.stdin.read()
sim.stop()
"""


def measure(run):
    cpu0, wall0 = time.process_time(), time.perf_counter()
    reads = run()
    cpu, wall = time.process_time() - cpu0, time.perf_counter() - wall0
    return reads, wall, cpu


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--seconds", type=float, default=3.0, help="length of each run")
    p.add_argument("--rounds", type=int, default=3, help="runs of each form")
    p.add_argument("--interval-us", type=int, default=1000, help="simulator tick")
    p.add_argument("--per-tick", type=int, default=20, help="reports per tick")
    a = p.parse_args()

    server = subprocess.Popen([sys.executable, "-c", SERVER, str(a.interval_us), str(a.per_tick)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ))
    try:
        port = int(server.stdout.readline())
        with uhf_rfid.Reader.tcp("127.0.0.1", port) as reader:
            def python_iterator():
                n = 0
                for tag in reader.inventory(duration=a.seconds):
                    n += 1
                return n

            def python_touching_fields():
                n = 0
                for tag in reader.inventory(duration=a.seconds):
                    n += tag.rssi >= 0 and len(tag.uii) >= 0
                return n

            def cpp_api():
                return reader._r.count_inventory(a.seconds, False)[0]

            forms = [("C++ API (Reader::Inventory)", cpp_api),
                     ("Python iterator", python_iterator),
                     ("Python iterator, fields read", python_touching_fields)]
            print(f"simulator stream: {a.per_tick} reports every {a.interval_us} us "
                  f"(offered {a.per_tick * 1e6 / a.interval_us:.0f}/s), {a.seconds:g} s per run, "
                  f"best of {a.rounds}")
            print(f"{'form':32} {'reads/s':>10} {'CPU us/read':>12}")
            results = {}
            for name, run in forms:
                best = None
                for _ in range(a.rounds):
                    reads, wall, cpu = measure(run)
                    figure = (reads / wall, cpu / reads * 1e6 if reads else float("nan"))
                    if best is None or figure[1] < best[1]:
                        best = figure
                results[name] = best
                print(f"{name:32} {best[0]:10.0f} {best[1]:12.2f}")
            base = results[forms[0][0]][1]
            for name, _ in forms[1:]:
                print(f"Python layer cost, {name}: {results[name][1] - base:+.2f} us per read")
    finally:
        server.stdin.close()
        server.wait(10)


if __name__ == "__main__":
    main()
