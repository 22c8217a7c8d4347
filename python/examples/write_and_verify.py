"""Writes words to the user memory of one tag, found by its UII, and reads
them back.

    python3 write_and_verify.py --sim
    python3 write_and_verify.py --tcp 192.168.1.100:4001 --uii E20068940000401234567801 \\
        --words 1234 ABCD --password-env TAG_ACCESS_PASSWORD
"""

import argparse
import sys

import uhf_rfid


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    link = p.add_mutually_exclusive_group(required=True)
    link.add_argument("--sim", action="store_true")
    link.add_argument("--tcp", metavar="HOST:PORT")
    link.add_argument("--serial", metavar="PORT")
    p.add_argument("--uii", help="the tag's UII in hex (default: the first tag seen)")
    p.add_argument("--ptr", type=int, default=0, help="first user-memory word")
    p.add_argument("--words", nargs="+", default=["1234", "ABCD"], help="16-bit words in hex")
    pw = p.add_mutually_exclusive_group()
    pw.add_argument("--password-file", help="file with the access password (8 hex digits)")
    pw.add_argument("--password-env", help="environment variable with the access password")
    args = p.parse_args()

    password = None
    if args.password_file:
        password = uhf_rfid.Password.from_file(args.password_file)
    elif args.password_env:
        password = uhf_rfid.Password.from_env(args.password_env)
    words = [int(w, 16) for w in args.words]

    sim = uhf_rfid.Simulator() if args.sim else None
    try:
        if sim:
            reader = uhf_rfid.Reader.tcp(*sim.address)
        elif args.tcp:
            host, _, port = args.tcp.rpartition(":")
            reader = uhf_rfid.Reader.tcp(host, int(port))
        else:
            reader = uhf_rfid.Reader.serial(args.serial)
        with reader:
            if args.uii:
                uii = bytes.fromhex(args.uii)
            else:
                uii = next(t.uii for t in reader.inventory(duration=2.0) if t.uii)
            reader.write_tag(uii, uhf_rfid.Bank.USER, args.ptr, words, password)
            back = reader.read_tag(uii, uhf_rfid.Bank.USER, args.ptr, len(words), password)
            got = [int.from_bytes(back[i:i + 2], "big") for i in range(0, len(back), 2)]
            ok = got == words
            print(f"{uii.hex().upper()}: wrote {' '.join(f'{w:04X}' for w in words)}, "
                  f"read {' '.join(f'{w:04X}' for w in got)}: {'verified' if ok else 'MISMATCH'}")
            return 0 if ok else 1
    except uhf_rfid.ReaderError as e:
        print(f"failed: {e}", file=sys.stderr)
        return 1
    finally:
        if sim:
            sim.stop()


if __name__ == "__main__":
    sys.exit(main())
