"""CPU time and memory of a program's processes, read from /proc.

A program started by desktop.Program leads a session of its own, and the processes it starts
(WebKit's web and network processes) stay in it: the session is the program's process tree.
"""

import os
import re

TICKS = os.sysconf("SC_CLK_TCK")


def _stat(path):
    """The fields of a /proc stat file after the command name, and the name."""
    with open(path) as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    return name, text[text.rindex(")") + 2:].split()


def session_pids(sid):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if int(_stat("/proc/%s/stat" % entry)[1][3]) == sid:
                    pids.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return pids


def process_name(pid):
    return _stat("/proc/%d/stat" % pid)[0]


def cpu_seconds(pids):
    """CPU seconds so far (user and system, of every thread, ended ones too) of each of `pids`."""
    seconds = {}
    for pid in pids:
        try:
            fields = _stat("/proc/%d/stat" % pid)[1]
        except OSError:
            continue
        seconds[pid] = (int(fields[11]) + int(fields[12])) / TICKS
    return seconds


def threads(pids, process_label=process_name):
    """CPU seconds so far (user and system) of every thread of `pids`: {(pid, tid): (process
    label, thread name, seconds)}."""
    times = {}
    for pid in pids:
        try:
            process = process_label(pid)
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            try:
                name, fields = _stat("/proc/%d/task/%s/stat" % (pid, tid))
            except OSError:
                continue
            times[(pid, int(tid))] = (process, name, (int(fields[11]) + int(fields[12])) / TICKS)
    return times


class Window:
    """CPU used by a set of processes between start() and stop(), as a share of one core."""

    def __init__(self, pids, process_label=process_name):
        """`process_label` names a process in by_thread, for programs whose processes share a name."""
        self.pids, self.process_label = pids, process_label

    def start(self, clock):
        pids = self.pids()
        self.began, self.before, self.before_processes = clock(), threads(pids, self.process_label), cpu_seconds(pids)
        return self

    def stop(self, clock):
        pids = self.pids()
        after, processes, seconds = threads(pids, self.process_label), cpu_seconds(pids), clock() - self.began
        # A process or thread born during the window counts from zero; one that ended is lost,
        # which the steady states measured make rare.
        self.by_process = sorted(((pid, 100 * (spent - self.before_processes.get(pid, 0.0)) / seconds)
                                  for pid, spent in processes.items()), key=lambda item: -item[1])
        self.percent = sum(percent for _, percent in self.by_process)
        used = {}
        for key, (_, _, spent) in after.items():
            used[key] = spent - (self.before[key][2] if key in self.before else 0.0)
        by_name = {}
        for key, value in after.items():
            # Numbered pools of one kind of thread (llvmpipe-0, llvmpipe-1...) count as one.
            label = "%s: %s" % (value[0], re.sub(r"[-:#]?\d+$", "", value[1]))
            by_name[label] = by_name.get(label, 0) + 100 * used[key] / seconds
        self.by_thread = sorted(by_name.items(), key=lambda item: -item[1])
        return self


def memory_kb(pid):
    """Resident and proportional set size of one process, in kB."""
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            m = re.match(r"(Rss|Pss):\s+(\d+) kB", line)
            if m:
                values[m.group(1)] = int(m.group(2))
    return values["Rss"], values["Pss"]


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
