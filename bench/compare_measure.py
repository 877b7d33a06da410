"""Measuring one process run for the side-by-side scripts (imported from their Python part):
wall time, CPU seconds (user + system, the process with its waited-for children) and the peak
resident memory of the process and of its children, sampled from /proc while it runs."""

import os
import resource
import subprocess
import threading
import time
from dataclasses import dataclass, field


@dataclass
class Run:
    returncode: int
    wall: float             # seconds
    cpu: float              # user + system seconds, with children
    peak_kib: int           # peak RSS of the process
    child_peak_kib: int     # largest peak RSS of any child seen
    out: str = field(repr=False, default="")
    err: str = field(repr=False, default="")


def hwm_kb(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def children_of(pid):
    """Children started by any thread of the process."""
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                out += [int(c) for c in open(f"/proc/{pid}/task/{task}/children").read().split()]
            except OSError:
                pass
    except OSError:
        pass
    return out


def measure(argv, env, keep_stderr=True):
    """Runs argv to its end with env and stdout captured (stderr too when keep_stderr)."""
    peaks = {"self": 0, "child": 0}
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE if keep_stderr else subprocess.DEVNULL, text=True)
    done = threading.Event()

    def watch():
        while not done.is_set():
            peaks["self"] = max(peaks["self"], hwm_kb(p.pid))
            for c in children_of(p.pid):
                peaks["child"] = max(peaks["child"], hwm_kb(c))
            time.sleep(0.02)

    t = threading.Thread(target=watch)
    t.start()
    out, err = p.communicate()
    wall = time.monotonic() - t0
    done.set()
    t.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return Run(p.returncode, wall, cpu, peaks["self"], peaks["child"], out or "", err or "")
