"""The console command of a pip install (gaplimit._command) outside one: a
package without its program says where the program is, and exits 2. (The
pip install test runs the real command.)"""

import subprocess
import sys


def test_without_the_program_the_command_says_where_it_would_be():
    out = subprocess.run([sys.executable, "-m", "gaplimit._command", "--help"],
                         capture_output=True, text=True)
    assert out.returncode == 2 and out.stdout == ""
    assert "gaplimit: the program is not in " in out.stderr and "only pip install" in out.stderr
