"""The console command `gaplimit` of a pip install (pyproject.toml's
[project.scripts]): runs the program built with the package, kept in
gaplimit/_bin/, with the arguments given. The program reads the package's
tables (gaplimit/data) unless GAPLIMIT_DATA names others, and its
exclusion --plot draws with this package, run by the Python it was built
with. Without arguments it is the batch job, which reads its tables and
ULinput in the working directory."""

import os
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    program = os.path.join(here, "_bin", "gaplimit")
    if not os.access(program, os.X_OK):
        print(f"gaplimit: the program is not in {os.path.join(here, '_bin')}: only pip install "
              f"puts it there (a build tree's program is <build dir>/driver/gaplimit, an "
              f"installed one <prefix>/bin/gaplimit)", file=sys.stderr)
        return 2
    env = dict(os.environ)
    tables = os.path.join(here, "data")
    if not env.get("GAPLIMIT_DATA") and os.path.isdir(tables):
        env["GAPLIMIT_DATA"] = tables
    os.execve(program, ["gaplimit", *sys.argv[1:]], env)
    return 2  # not reached: execve replaces this process or raises


if __name__ == "__main__":
    sys.exit(main())
