"""The examples run against the simulator, and mypy checks callers
against the package's types."""

import csv
import os
import shutil
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")


def run(*args, cwd=None):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=60,
                          cwd=cwd)


def test_inventory_to_csv(tmp_path):
    out = tmp_path / "reads.csv"
    p = run(os.path.join(EXAMPLES, "inventory_to_csv.py"), "--sim", "--duration", "0.4", str(out))
    assert p.returncode == 0, p.stderr
    rows = list(csv.DictReader(out.open()))
    assert len({r["uii"] for r in rows}) == 8
    assert "urn:epc:id:sgtin:0614141.812345.6789" in {r["epc_uri"] for r in rows}


def test_write_and_verify():
    p = run(os.path.join(EXAMPLES, "write_and_verify.py"), "--sim", "--words", "BEEF", "0001")
    assert p.returncode == 0, p.stderr
    assert "read BEEF 0001: verified" in p.stdout


def test_two_readers():
    p = run(os.path.join(EXAMPLES, "two_readers.py"), "--sim", "--duration", "0.5")
    assert p.returncode == 0, p.stderr
    assert p.stdout.count(": 8 tags") == 2


GOOD_CALLER = """
import uhf_rfid
with uhf_rfid.Simulator() as sim, uhf_rfid.Reader.tcp(*sim.address) as r:
    for tag in r.inventory(duration=1.0):
        uii: bytes = tag.uii
        rssi: int = tag.rssi
    data: bytes = r.read_tag(uii, uhf_rfid.Bank.USER, 0, 2, uhf_rfid.Password(b"1234"))
    print(r.info().model, uhf_rfid.epc.decode(data).scheme)
    stats: uhf_rfid.InventoryStats = r.start_inventory(lambda tag: None).stop()
    reads: int = stats.reads


async def open_async(port: int) -> uhf_rfid.Reader:
    return await uhf_rfid.Reader.tcp_async("127.0.0.1", port, timeout=1.0)
"""

BAD_CALLER = """
import uhf_rfid
r = uhf_rfid.Reader.tcp("127.0.0.1", "4001")
for tag in r.inventory(duration="2"):
    tag.uii.upper() + 1
r.write_tag(b"\\x01\\x02", "user", 0, b"\\x00\\x01", password=12345678)
count: int = r.start_inventory(print).stop()
opened: uhf_rfid.Reader = uhf_rfid.Reader.serial_async("/dev/ttyUSB0")
"""


@pytest.mark.skipif(shutil.which("mypy") is None and subprocess.run(
    [sys.executable, "-m", "mypy", "--version"], capture_output=True).returncode != 0,
    reason="mypy is not installed")
def test_mypy_checks_callers(tmp_path):
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(
        __import__("uhf_rfid").__file__)))
    env = dict(os.environ, MYPYPATH=package_root)
    for name, text in (("good.py", GOOD_CALLER), ("bad.py", BAD_CALLER)):
        (tmp_path / name).write_text(text)
    common = [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "c"),
              "--strict"]
    good = subprocess.run(common + [str(tmp_path / "good.py")], capture_output=True, text=True,
                          env=env, cwd=tmp_path, timeout=300)
    assert good.returncode == 0, good.stdout
    bad = subprocess.run(common + [str(tmp_path / "bad.py")], capture_output=True, text=True,
                         env=env, cwd=tmp_path, timeout=300)
    assert bad.returncode == 1
    for line in (3, 4, 5, 6, 7, 8):
        assert f"bad.py:{line}:" in bad.stdout, bad.stdout
