"""Ctrl-C stops long work: a SIGINT raises KeyboardInterrupt in the caller
while the limits are still being computed."""

import os
import subprocess
import sys

import pytest

# Each call would run for hours; SIGINT comes half a second after it starts.
SCRIPT = """
import os, signal, threading
import gaplimit, gaplimit.dm
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    {call}
except KeyboardInterrupt:
    print("interrupted")
"""

CALLS = {
    "sensitivity": "gaplimit.sensitivity(gaplimit.Background(10.0), experiments=10**9, threads=2)",
    "sensitivity-python-spectrum": (
        "gaplimit.sensitivity(gaplimit.Background(10.0), spectrum=lambda e: 1.0 + e,"
        " range=(0.0, 1.0), experiments=10**9, threads=2)"),
    "upper_limits": "gaplimit.upper_limits([[0.1, 0.2, 0.5, 0.9]] * 10**7, threads=2)",
    "dm-exclusion-bands": (
        "gaplimit.dm.exclusion([3.0, 7.0], target='Xe', exposure=1000, range=(2, 50),"
        " masses=[50.0], experiments=10**7, mu_background=3.0, threads=2)"),
    "dm-exclusion": (
        "gaplimit.dm.exclusion([3.0, 7.0], target='Xe', exposure=1000, range=(2, 50),"
        " masses=[50.0] * 10**6, threads=2)"),
}


@pytest.mark.parametrize("name", CALLS)
def test_sigint_stops_the_work(name):
    out = subprocess.run([sys.executable, "-c", SCRIPT.format(call=CALLS[name])],
                         capture_output=True, text=True, timeout=120, env=os.environ)
    assert out.stdout.strip() == "interrupted", out.stderr
