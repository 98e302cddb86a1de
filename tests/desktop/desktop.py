"""Helpers for driving a real program on the shell under Xvfb with a session bus.

Run inside `dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24"`.
"""

import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=30.0, step=0.2):
    """Polls `probe` until it gives a true value; fails with `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


def run(args, timeout=20, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)


class Sandbox:
    """A private home, data, cache, runtime and temporary folder for one run."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="shell-desktop-")
        self.env = dict(os.environ)
        for name, sub in [("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")]:
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        self.tmp = self.env["TMPDIR"]

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """One running instance; its standard error goes to a file that the test can read."""

    def __init__(self, args, sandbox, extra_env=None):
        self.log_path = os.path.join(sandbox.root, "stderr-%d.txt" % time.monotonic_ns())
        self.log = open(self.log_path, "w")
        env = dict(sandbox.env)
        env.update(extra_env or {})
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, env=env,
                                     start_new_session=True)
        self.pid = self.proc.pid

    def stderr(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.log.closed:
            return
        if self.alive():
            # The program's whole session: the web and network processes go with it.
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.proc.wait(timeout=10)
        self.log.close()


def visible_windows(title):
    """Ids of the mapped windows whose title is exactly `title`."""
    out = run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)])
    return [int(w) for w in out.stdout.split()]


def wait_for_window(program, title, timeout=60):
    def probe():
        if not program.alive():
            raise Failure("the program ended early (status %s):\n%s" % (program.proc.returncode, program.stderr()))
        windows = visible_windows(title)
        return windows[0] if windows else None
    return wait_for("a window titled %r" % title, probe, timeout)


def window_geometry(window):
    info = run(["xwininfo", "-id", str(window)]).stdout
    field = lambda name: int(re.search(r"%s:\s+(-?\d+)" % name, info).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def min_size_hint(window):
    out = run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout
    m = re.search(r"program specified minimum size: (\d+) by (\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def dominant_colour(region, path):
    """The most common colour (as "#RRGGBB") of a screen region (x, y, w, h)."""
    x, y, w, h = region
    run(["import", "-window", "root", path])
    out = run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8",
               "-format", "%c", "histogram:info:-"]).stdout
    best = None
    for line in out.splitlines():
        m = re.match(r"\s*(\d+):.*?(#[0-9A-Fa-f]{6})", line)
        if m and (best is None or int(m.group(1)) > best[0]):
            best = (int(m.group(1)), m.group(2).upper(), w * h)
    return best


def loopback_ports(pid):
    """TCP ports on which process `pid` listens on 127.0.0.1."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        m = re.match(r"socket:\[(\d+)\]", link)
        if m:
            inodes.add(m.group(1))
    ports = []
    with open("/proc/%d/net/tcp" % pid) as f:
        for line in f.readlines()[1:]:
            parts = line.split()
            local, state, inode = parts[1], parts[3], parts[9]
            address, port = local.split(":")
            if state == "0A" and address == "0100007F" and inode in inodes:
                ports.append(int(port, 16))
    return ports


def find_in_memory(pid, pattern):
    """The first match of a bytes regex in the writable memory of process `pid` (the test is
    its parent, so it may read it)."""
    regex = re.compile(pattern)
    regions = []
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            fields = line.split()
            if "rw" not in fields[1] or (len(fields) > 5 and fields[5].startswith("/")):
                continue
            start, end = (int(v, 16) for v in fields[0].split("-"))
            # The malloc heap first, then the smaller anonymous regions first.
            regions.append((0 if fields[-1] == "[heap]" else end - start, start, end))
    with open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for _, start, end in sorted(regions):
            step, overlap = 16 << 20, 4096
            for at in range(start, end, step):
                try:
                    mem.seek(at)
                    chunk = mem.read(min(step + overlap, end - at))
                except (OSError, ValueError, OverflowError, MemoryError):
                    break
                m = regex.search(chunk)
                if m:
                    return m
    return None


def http_get(port, path, host=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
    conn.putheader("Host", host if host is not None else "127.0.0.1:%d" % port)
    for k, v in (headers or {}).items():
        conn.putheader(k, v)
    conn.endheaders()
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response.status, body


def quote_all(text):
    """Percent-encodes every byte but the unreserved ones, as the page's conversion does."""
    return "".join(c if re.match(r"[A-Za-z0-9\-_.~]", c) else "".join("%%%02X" % b for b in c.encode()) for c in text)


def main(test):
    sandbox = Sandbox()
    programs = []
    try:
        test(sandbox, programs)
        print("PASS")
        return 0
    except Failure as failure:
        print("FAIL:", failure)
        for program in programs:
            print("---- output of pid %d ----\n%s" % (program.pid, program.stderr()))
        return 1
    finally:
        for program in programs:
            program.stop()
        sandbox.cleanup()
