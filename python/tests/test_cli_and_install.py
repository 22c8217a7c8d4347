"""The command line, and pip install into a venv (offline)."""

import os
import re
import shutil
import subprocess
import sys
import venv

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_SOURCE = os.path.dirname(HERE)


def run_cli(*args, env=None):
    return subprocess.run([sys.executable, "-m", "uhf_rfid", *args], capture_output=True,
                          text=True, timeout=60, env=env)


def test_cli_inventory_prints_the_uhfctl_table():
    p = run_cli("--sim", "inventory", "--duration", "0.5", "--decode")
    assert p.returncode == 0, p.stderr
    lines = p.stdout.splitlines()
    assert lines[0].split() == ["UII", "READS", "FIRST", "S", "LAST", "S", "PC", "RSSI", "ANT",
                                "EPC", "URI"]
    rows = lines[1:-1]
    assert len(rows) == 8
    assert any(r.startswith("(none) ") for r in rows)
    assert any("urn:epc:id:sgtin:0614141.812345.6789" in r for r in rows)
    assert re.fullmatch(r"8 unique tags, \d+ reads in 0\.\d\d s: [\d.]+ reads/s", lines[-1])


def test_cli_reports_a_reader_that_is_not_there():
    p = run_cli("--tcp", "127.0.0.1:1", "--timeout", "0.5", "info")
    assert p.returncode == 1
    assert "UHF_RFID_ERR" in p.stderr


@pytest.mark.skipif(not os.environ.get("UHF_RFID_BUILD_DIR"),
                    reason="UHF_RFID_BUILD_DIR (the CMake build tree) not given")
def test_pip_install_into_a_venv_offline(tmp_path):
    """pip install --no-build-isolation ./python in a venv with the system's
    site packages, with no network and no index; the installed package
    then runs an inventory from outside the source tree."""
    env_dir = tmp_path / "venv"
    venv.EnvBuilder(system_site_packages=True, with_pip=False).create(env_dir)
    py = str(env_dir / "bin" / "python3")
    # A copy of python/, so that the build leaves nothing in the source tree.
    source = tmp_path / "python"
    shutil.copytree(PACKAGE_SOURCE, source, ignore=shutil.ignore_patterns(
        "build", "*.egg-info", "__pycache__"))
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9",
               UHF_RFID_SOURCE_DIR=os.path.dirname(PACKAGE_SOURCE))
    env.pop("PYTHONPATH", None)
    p = subprocess.run([py, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                        str(source)], capture_output=True, text=True, timeout=600, env=env)
    assert p.returncode == 0, p.stdout + p.stderr
    p = subprocess.run([py, "-c", "import uhf_rfid, importlib.metadata as m; "
                        "print(uhf_rfid.__file__); print(uhf_rfid.__version__); "
                        "print(m.version('uhf_rfid'))"],
                       capture_output=True, text=True, cwd=tmp_path, env=env, timeout=60)
    assert p.returncode == 0, p.stderr
    where, module_version, dist_version = p.stdout.split()
    assert str(env_dir) in where
    # One version, the project's: the module and the installed distribution
    # both carry the project(... VERSION) of the top CMakeLists.txt.
    with open(os.path.join(os.path.dirname(PACKAGE_SOURCE), "CMakeLists.txt")) as f:
        project = re.search(r"^project\(uhf_rfid VERSION ([0-9.]+)", f.read(), re.M).group(1)
    assert (module_version, dist_version) == (project, project)
    p = subprocess.run([py, "-m", "uhf_rfid", "--sim", "inventory", "--duration", "0.3"],
                       capture_output=True, text=True, cwd=tmp_path, env=env, timeout=60)
    assert p.returncode == 0, p.stderr
    assert "8 unique tags" in p.stdout
