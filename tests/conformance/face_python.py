"""The conformance scenario's steps through the Python package: the steps
on stdin, one line of outcome per step on stdout (run.py compares the
faces).

    python3 face_python.py PORT
"""
import sys

import uhf_rfid


def arg(words, key, otherwise):
    for w in words[1:]:
        if w.startswith(key + "="):
            return int(w.split("=", 1)[1])
    return otherwise


def main():
    reader = uhf_rfid.Reader.tcp("127.0.0.1", int(sys.argv[1]), 3.0)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        op, extra, name = words[0], "", "UHF_RFID_OK"
        try:
            if op == "inventory":
                duration = arg(words, "duration", 0) / 1000.0
                try:
                    for _ in reader.inventory(duration=duration or None, max_reads=arg(words, "max_reads", 0),
                                              silence=arg(words, "silence", 2000) / 1000.0):
                        pass
                finally:
                    s = reader.last_inventory_stats
                    extra = (f" reads={s.reads} damaged={s.damaged} crc={s.crc_errors} "
                             f"malformed={s.malformed} end={s.end} restarts={s.restarts}")
            elif op == "temperature":
                reader.temperature()
            elif op == "set_rf_power":
                reader.rf_power = (int(words[1]), int(words[2]))
            elif op == "rf_power":
                a, b = reader.rf_power
                extra = f" value={a},{b}"
            elif op == "write_uii":
                reader.write_tag(bytes.fromhex(words[1]), int(words[2]), int(words[3]),
                                 bytes.fromhex(words[4]))
            elif op == "read_uii":
                data = reader.read_tag(bytes.fromhex(words[1]), int(words[2]), int(words[3]),
                                       int(words[4]))
                extra = " data=" + data.hex().upper()
            else:
                raise SystemExit(f"face_python: unknown step {op}")
        except uhf_rfid.ReaderError as e:
            name = e.name
        print(f"{op} error={name}{extra}", flush=True)
    reader.close()


if __name__ == "__main__":
    main()
