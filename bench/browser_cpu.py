"""What the plain page costs in a real browser window, Chromium beside Firefox; see browser-cpu.sh.

Usage: browser_cpu.py <index.html> <demo.zra> <runs>
"""

import http.server
import json
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop  # noqa: E402
import proc_stats  # noqa: E402
from cpu_bench import HEARD_DB, PAUSED_SETTLE_S, PAUSED_TARGET, SETTLE_S, SILENT_DB, WINDOW_S  # noqa: E402

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser_cpu.js")
BROWSERS = (("chromium", "/usr/bin/chromium"), ("firefox", "/usr/bin/firefox-esr"))
THREADS_SHOWN = 6
PROCESSES_SHOWN = 4


def serve(page):
    """A loopback HTTP server that answers every request with the page; its URL."""
    with open(page, "rb") as f:
        body = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


class Driver:
    """browser_cpu.js driving one browser: its event lines go to a file, commands down a pipe. The
    browser leads a session of its own (puppeteer starts it detached), which is its process tree."""

    def __init__(self, kind, executable, url, track, sandbox, programs):
        self.log_path = os.path.join(sandbox.root, "driver-%s-%d.txt" % (kind, time.monotonic_ns()))
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(["node", DRIVER, kind, executable, url, track], stdin=subprocess.PIPE,
                                     stdout=self.log, stderr=subprocess.STDOUT, env=sandbox.env,
                                     text=True, start_new_session=True)
        self.pid, self.browser_pid = self.proc.pid, None
        programs.append(self)
        self.browser_pid = int(self.expect("browser")[0])

    def stderr(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def events(self, word):
        return [line.split(" ", 1)[1] if " " in line else "" for line in self.stderr().splitlines()
                if line.split(" ", 1)[0] == word]

    def expect(self, word, timeout=90):
        """The words of the first `word` line, once the driver has printed it."""
        def probe():
            if self.events("driver-error"):
                raise desktop.Failure("the driver failed: %s" % json.loads(self.events("driver-error")[0]))
            if self.proc.poll() is not None and not self.events(word):
                raise desktop.Failure("the driver ended (status %s) before %r" % (self.proc.returncode, word))
            return self.events(word)
        return desktop.wait_for("the driver to report %r" % word, probe, timeout)[0].split()

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.log.closed:
            return
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        # Whatever outlived a clean close: the driver's session, then the browser's.
        for session in (self.pid, self.browser_pid):
            if session:
                try:
                    os.killpg(session, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.proc.wait(timeout=10)
        self.log.close()


# The processes that run the page: Chromium's renderers but its own UI's, Firefox's content processes.
PAGE_PROCESSES = ("chromium (renderer)", "Web Content")


def role(pid):
    """A process's name, and for Chromium, whose processes share one name, its --type."""
    with open("/proc/%d/cmdline" % pid) as f:
        # Chromium rewrites its command line into one string.
        args = f.read().replace("\0", " ").split()
    kinds = [a.split("=", 1)[1].replace(".mojom.", " ") for a in args
             if a.startswith(("--type=", "--utility-sub-type="))]
    kinds += ["browser UI"] if "--top-chrome-webui" in args else []
    return proc_stats.process_name(pid) + (" (%s)" % " ".join(kinds) if kinds else "")


def role_or_ended(pid):
    try:
        return role(pid)
    except OSError:
        return "(ended)"


def measure(pid):
    """CPU of the browser's whole process tree over the next WINDOW_S seconds, and the role of each
    of its processes."""
    window = proc_stats.Window(lambda: proc_stats.session_pids(pid), role).start(time.monotonic)
    time.sleep(WINDOW_S)
    window.stop(time.monotonic)
    window.roles = {p: role_or_ended(p) for p, _ in window.by_process}
    return window


def run_browser(kind, executable, url, track, sandbox, programs, audio):
    driver = Driver(kind, executable, url, track, sandbox, programs)
    version = driver.expect("browser")[1].replace("/", " ")
    compositing = " ".join(driver.expect("compositing"))
    window = " ".join(driver.expect("playing"))
    desktop.wait_for("%s to sound" % kind, lambda: audio.level_db() > HEARD_DB, timeout=60)
    time.sleep(SETTLE_S)
    playing = measure(driver.browser_pid)
    driver.send("pause")
    driver.expect("paused", timeout=30)
    desktop.wait_for("silence after the pause in %s" % kind, lambda: audio.level_db() < SILENT_DB, timeout=20)
    time.sleep(PAUSED_SETTLE_S)
    paused = measure(driver.browser_pid)
    driver.send("state")
    paused_state = " ".join(driver.expect("state", timeout=30))
    faults = [line for word in ("console-error", "page-error") for line in driver.events(word)]
    # The yardstick: the same browser at rest with nothing on the page.
    driver.send("blank")
    driver.expect("blank", timeout=30)
    time.sleep(SETTLE_S)
    blank = measure(driver.browser_pid)
    driver.send("quit")
    driver.stop()
    if kind == "firefox":
        # The thread of WebRender's software compositor, which runs only when WebRender draws with SWGL.
        software = any(label.endswith(": SwComposite") for label, _ in playing.by_thread)
        compositing = "WebRender %s" % ("in software (SWGL: a SwComposite thread)" if software
                                        else "not in SWGL (no SwComposite thread)")
    return {"version": version, "compositing": compositing, "window": window, "paused_state": paused_state,
            "playing": playing, "paused": paused, "blank": blank, "faults": faults}


def bench(sandbox, programs):
    page, track, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    audio = desktop.AudioServer(sandbox, programs)
    server, url = serve(page)
    try:
        load_before = proc_stats.load_average()
        results = [(run, kind, run_browser(kind, exe, url, track, sandbox, programs, audio))
                   for run in range(1, runs + 1) for kind, exe in BROWSERS]
        load_after = proc_stats.load_average()
    finally:
        server.shutdown()

    print("The plain page in a headful browser window under Xvfb (no GPU), playing the demo track and paused:")
    print("CPU of the browser's whole process tree (user + system), %% of one core over %g s;" % WINDOW_S)
    print("blank tab: the same browser afterwards on about:blank")
    print("load average %s before, %s after (%d cores)" % (load_before, load_after, os.cpu_count()))
    print("%-30s %4s %8s %8s %10s" % ("browser", "run", "playing", "paused", "blank tab"))
    for run, kind, r in results:
        print("%-30s %4d %8.1f %8.2f %10.2f"
              % (r["version"], run, r["playing"].percent, r["paused"].percent, r["blank"].percent))
    for run, kind, r in results:
        if run != 1:
            continue
        print("%s: compositing %s; page %s; after the paused window: %s"
              % (kind, r["compositing"], r["window"], r["paused_state"]))
        for state in ("playing", "paused", "blank"):
            window = r[state]
            print("  %s (run 1), %% of one core: processes %s" % (state, ", ".join(
                "%s %.1f" % (window.roles[pid], percent) for pid, percent in window.by_process[:PROCESSES_SHOWN])))
            for label, percent in window.by_thread[:THREADS_SHOWN]:
                print("    %6.1f  %s" % (percent, label))
    for run, kind, r in results:
        # The bench refuses every load off the loopback (the web font's CDN); those errors are its own.
        off_loopback = [fault for fault in r["faults"] if "https://" in fault]
        for fault in r["faults"]:
            if fault not in off_loopback:
                print("%s run %d page error: %s" % (kind, run, fault))
        print("%s run %d: %d page errors about loads off the loopback (refused here) left out"
              % (kind, run, len(off_loopback)))

    # A browser's own processes idle at a core's percent or more by themselves (Firefox even on a
    # blank tab, Chromium's own UI while a tab has played sound): what the page owns is its content
    # processes' share, and whether it rests.
    at_rest = "audio context suspended, sparks at rest, 0 frames asked for in 1 s, 0 animations running"
    worst = {}
    for _, kind, r in results:
        window = r["paused"]
        mine = sum(percent for pid, percent in window.by_process if window.roles[pid] in PAGE_PROCESSES)
        rests = r["paused_state"] == at_rest
        was_mine, was_rests = worst.get(kind, (mine, rests))
        worst[kind] = (max(was_mine, mine), was_rests and rests)
    print("verdict, the page's own processes paused (highest run) <= %g %% of one core, and the page at rest: %s"
          % (PAUSED_TARGET, ", ".join("%s %.2f %% %s%s" % (kind, mine, "" if rests else "NOT AT REST ",
                                                           "PASS" if mine <= PAUSED_TARGET and rests else "FAIL")
                                      for kind, (mine, rests) in worst.items())))
    return all(mine <= PAUSED_TARGET and rests for mine, rests in worst.values())


if __name__ == "__main__":
    # A stopped bench still ends its browsers and removes its folders (desktop.main's cleanup).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(desktop.main(bench))
