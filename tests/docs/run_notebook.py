"""Runs a notebook from top to bottom in its own folder with nbclient; a cell
that raises fails the run, naming the cell. Prints the time it took."""

import os
import sys
import time
from pathlib import Path

os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")  # the kernel's debugger notice

import nbclient
import nbformat


def main():
    path = Path(sys.argv[1]).resolve()
    nb = nbformat.read(path, as_version=4)
    start = time.monotonic()
    client = nbclient.NotebookClient(nb, timeout=60, kernel_name="python3",
                                     resources={"metadata": {"path": str(path.parent)}})
    try:
        client.execute()
    except nbclient.exceptions.CellExecutionError as e:
        print(f"{path.name}: {e}", file=sys.stderr)
        return 1
    print(f"{path.name}: {len(nb.cells)} cells in {time.monotonic() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
