"""Builds and installs the uhf_rfid Python package.

    python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation ./python

The native module is built by the project's own CMake (the library, the
reader API, the simulator and the EPC codec, linked in statically), for the
interpreter that runs this script.  Nothing is fetched from the network:
setuptools, wheel, pybind11 and the compiler come from the system.

UHF_RFID_BUILD_DIR may name a CMake build directory of the project that
already holds the module (make build); it is then brought up to date and
its module is used, in place of a build of its own.  UHF_RFID_SOURCE_DIR
names the project's source tree when this directory is not its python/.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
# The project's source tree: python/.. of a checkout, or UHF_RFID_SOURCE_DIR
# when this directory was copied elsewhere.
PROJECT = os.path.abspath(os.environ.get("UHF_RFID_SOURCE_DIR", os.path.dirname(HERE)))


def project_version():
    """The version of the project(... VERSION x.y.z) line of CMakeLists.txt."""
    try:
        with open(os.path.join(PROJECT, "CMakeLists.txt")) as f:
            match = re.search(r"^project\(\s*uhf_rfid\s+VERSION\s+([0-9.]+)", f.read(), re.M)
    except OSError:
        match = None
    if not match:
        raise RuntimeError(f"no project(uhf_rfid VERSION ...) line in {PROJECT}/CMakeLists.txt")
    return match.group(1)


class CMakeBuild(build_ext):
    """build_ext that runs the project's CMake for the one extension."""

    def build_extension(self, ext):
        if not os.path.exists(os.path.join(PROJECT, "CMakeLists.txt")):
            raise RuntimeError(f"{PROJECT} is not the uhf_rfid source tree: install from the "
                               "python/ directory of a checkout")
        build = os.environ.get("UHF_RFID_BUILD_DIR")
        if build:
            build = os.path.abspath(build)
        else:
            build = os.path.join(PROJECT, "build-python")
            config = os.environ.get("UHF_RFID_BUILD_TYPE", "Release")
            subprocess.check_call(["cmake", "-S", PROJECT, "-B", build,
                                   f"-DCMAKE_BUILD_TYPE={config}", "-DUHF_RFID_TOOLS=OFF",
                                   "-DUHF_RFID_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"])
        jobs = os.environ.get("UHF_RFID_JOBS", str(min(os.cpu_count() or 2, 8)))
        subprocess.check_call(["cmake", "--build", build, "--target", "_uhf_rfid", "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "uhf_rfid", "_uhf_rfid*.so"))
        if len(built) != 1:
            raise RuntimeError(f"no _uhf_rfid module in {build}/python/uhf_rfid")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="uhf_rfid",
    version=project_version(),
    description="Drive UHF RFID reader modules over TCP or a serial port, with a bundled simulator",
    long_description=open(os.path.join(HERE, "README.md")).read(),
    long_description_content_type="text/markdown",
    packages=["uhf_rfid"],
    package_data={"uhf_rfid": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("uhf_rfid._uhf_rfid", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.8",
    zip_safe=False,
)
