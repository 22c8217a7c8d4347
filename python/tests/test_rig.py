"""The test rig itself: a child it starts must not outlive a test run that
is killed midway, or it answers on ports that later tests' servers take."""

import os
import subprocess
import sys
import time

from gateway_rig import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))

# A stand-in for a test run: starts a long-lived child through the rig,
# says its pid, and waits to be killed.
RUN = """
import sys, time
sys.path.insert(0, {here!r})
from gateway_rig import spawn
child = spawn([sys.executable, "-c", "import time; time.sleep(60)"])
print(child.pid, flush=True)
time.sleep(60)
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


def test_a_child_dies_with_a_killed_test_run():
    run = subprocess.Popen([sys.executable, "-c", RUN.format(here=HERE)], stdout=subprocess.PIPE)
    try:
        child = int(run.stdout.readline())
        assert alive(child)
        time.sleep(0.2)
        assert alive(child), "the child ended before its parent"
    finally:
        run.kill()
        run.wait()
    assert wait_for(lambda: not alive(child), 5), f"child {child} outlived the killed run"
