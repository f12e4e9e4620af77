"""gaplimit exclusion --plot ended from outside while its picture is drawn:
after KILL, TERM or INT of the program, the interpreter drawing the picture
ends too, no picture appears later, and nothing is left behind (neither in
TMPDIR nor beside the picture).

    python3 exclusion_plot_signals_test.py GAPLIMIT EVENTS OUT
"""

import os
import shutil
import signal
import subprocess
import sys
import time


def children(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for(condition, seconds, what):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            sys.exit(f"FAIL: {what} within {seconds} s")
        time.sleep(0.002)


def main(gaplimit, events, out):
    shutil.rmtree(out, ignore_errors=True)
    for signum in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT):
        for when in ("starting", "drawing"):
            case = os.path.join(out, f"{signum.name}-{when}")
            tmp, pictures = os.path.join(case, "tmp"), os.path.join(case, "pictures")
            os.makedirs(tmp)
            os.makedirs(pictures)
            png = os.path.join(pictures, "curve.png")
            program = subprocess.Popen(
                [gaplimit, "exclusion", events, "--target", "Xe", "--exposure", "1000",
                 "--range", "2,50", "--masses", "5:1000:30", "--plot", png],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env=dict(os.environ, TMPDIR=tmp))
            found = []
            wait_for(lambda: found.extend(children(program.pid)) or found, 60,
                     f"{signum.name}: the plot starts")
            child = found[0]
            if when == "drawing":
                wait_for(lambda: os.listdir(pictures), 60, f"{signum.name}: the picture begins")
                if os.path.exists(png):
                    sys.exit(f"FAIL: {signum.name}: drawn before the signal; make the plot longer")
            os.kill(program.pid, signum)
            program.wait(timeout=60)
            wait_for(lambda: not alive(child), 30, f"{signum.name} {when}: the interpreter ends")
            time.sleep(0.2)
            left = os.listdir(tmp) + os.listdir(pictures)
            if left:
                time.sleep(2)
                sys.exit(f"FAIL: {signum.name} while {when}: left behind {left}, child {child} "
                         f"alive {alive(child)}, later {os.listdir(pictures)}")
    print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:])
