"""Helpers for driving a real program on the shell under Xvfb with a session bus.

Run inside `dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24"`.
"""

import http.client
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import numpy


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

    def __init__(self, args, sandbox, extra_env=None, cwd=None):
        self.log_path = os.path.join(sandbox.root, "stderr-%d.txt" % time.monotonic_ns())
        self.log = open(self.log_path, "w")
        env = dict(sandbox.env)
        env.update(extra_env or {})
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, env=env,
                                     cwd=cwd, start_new_session=True)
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


def screen_pixels(region, path):
    """A screenshot of the whole screen, kept at `path` (PNG), and the pixels of its region
    (x, y, w, h) as an array of rows of 8-bit RGB."""
    x, y, w, h = region
    run(["import", "-window", "root", path])
    out = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True, timeout=20, check=True).stdout
    check(len(out) == w * h * 3, "the screenshot's region %s has %d bytes" % (region, len(out)))
    return numpy.frombuffer(out, dtype=numpy.uint8).reshape(h, w, 3)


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


def drag(start, end, release=True):
    """Presses at `start`, moves in steps to `end`, and releases there when `release`."""
    run(["xdotool", "mousemove", str(start[0]), str(start[1]), "mousedown", "1"])
    for i in range(1, 21):
        x = start[0] + (end[0] - start[0]) * i // 20
        y = start[1] + (end[1] - start[1]) * i // 20
        run(["xdotool", "mousemove", str(x), str(y)])
        time.sleep(0.05)
    if release:
        time.sleep(0.3)
        run(["xdotool", "mouseup", "1"])


def drop_files(start, end, dropped, attempts=3, timeout=10):
    """Drags from a drag source at `start` and drops at `end` until `dropped()` gives true. GTK
    may still be winding an earlier drag down, and a drag that starts meanwhile is lost."""
    for attempt in range(attempts):
        drag(start, end)
        try:
            return wait_for("the drop to arrive", dropped, timeout)
        except Failure:
            if attempt == attempts - 1:
                raise
            time.sleep(1.5)


def reload_page(window, at=(60, 640)):
    """Reloads the web view's page through its context menu, as a user would: a right click at
    `at` (inside the window, where the page has nothing to click), then the menu's last item,
    "Reload", once the menu shows."""
    x, y, _, _ = window_geometry(window)
    px, py = x + at[0], y + at[1]
    run(["xdotool", "mousemove", str(px), str(py), "click", "3"])
    shot = os.path.join(tempfile.gettempdir(), "reload-menu-%d.png" % os.getpid())
    try:
        # The menu opens below and to the right of the pointer, on a light background.
        def menu_shown():
            best = dominant_colour((px + 8, py + 8, 60, 60), shot)
            return best and int(best[1][1:3], 16) > 0xC0
        wait_for("the context menu", menu_shown, timeout=30, step=0.2)
    finally:
        if os.path.exists(shot):
            os.remove(shot)
    run(["xdotool", "key", "Up", "Return"])


class OwnNetwork:
    """A network namespace with only a loopback interface, held open by a process of its own:
    what the programs started in it send can be watched apart from every other program's. Needs
    root."""

    def __init__(self, sandbox, programs):
        self.holder = Program(["unshare", "--net", "sh", "-c",
                               "ip link set lo up && echo up && exec sleep 3600"], sandbox)
        programs.append(self.holder)
        wait_for("the network namespace", lambda: "up" in self.holder.stderr(), timeout=20)

    def command(self, args):
        """The command line `args` run inside the namespace."""
        return ["nsenter", "--net=/proc/%d/ns/net" % self.holder.pid] + list(args)


class RequestCapture:
    """The HTTP GET requests sent inside an OwnNetwork, captured by tcpdump from the start. The
    kernel hands tcpdump only the segments that open a GET request, so none is lost however
    busy the machine is; each request's head is written whole, so it opens its segment."""

    # A TCP payload that begins with "GET ".
    FILTER = "tcp[((tcp[12] & 0xf0) >> 2):4] = 0x47455420"

    def __init__(self, network, sandbox, programs):
        self.path = os.path.join(sandbox.root, "requests.pcap")
        self.dump = Program(network.command(["sh", "-c", 'exec tcpdump "$@" >"%s"' % self.path, "tcpdump",
                                             "-i", "lo", "-U", "-s", "0", "-w", "-", self.FILTER]), sandbox)
        programs.append(self.dump)
        wait_for("tcpdump to listen", lambda: "listening on lo" in self.dump.stderr(), timeout=20)

    def stop(self):
        """Ends the capture and gives each request as (target, {lower-case header name: value})."""
        self.dump.stop()
        with open(self.path, "rb") as f:
            data = f.read()
        check(len(data) >= 24 and struct.unpack_from("<I", data, 20)[0] == 1,
              "tcpdump wrote no Ethernet capture:\n" + self.dump.stderr())
        requests = []
        at = 24
        while at + 16 <= len(data):
            length = struct.unpack_from("<I", data, at + 8)[0]
            frame = data[at + 16:at + 16 + length]
            at += 16 + length
            ip = frame[14:]
            tcp = ip[(ip[0] & 0x0F) * 4:]
            head = tcp[(tcp[12] >> 4) * 4:].split(b"\r\n\r\n", 1)[0].decode("latin-1")
            line, *fields = head.split("\r\n")
            headers = {name.strip().lower(): value.strip()
                       for name, _, value in (field.partition(":") for field in fields)}
            requests.append((line.split(" ")[1], headers))
        return requests


def http_get_in_network_of(pid, port, path, headers=None):
    """http_get, run inside the network namespace of process `pid`."""
    code = ("import sys; sys.path.insert(0, %r); import desktop; "
            "status, body = desktop.http_get(%d, %r, headers=%r); "
            "sys.stdout.buffer.write(b'%%d\\n' %% status + body)"
            % (os.path.dirname(os.path.abspath(__file__)), port, path, headers or {}))
    done = subprocess.run(["nsenter", "--net=/proc/%d/ns/net" % pid, sys.executable, "-c", code],
                          capture_output=True, timeout=20)
    check(done.returncode == 0, "http_get in the program's network failed: %s" % done.stderr.decode())
    status, body = done.stdout.split(b"\n", 1)
    return int(status), body


# ---- Sound: a private audio server whose output the test records and analyses ----

class AudioServer:
    """A PulseAudio server of the sandbox's own, with one null sink as the default output, and a
    recording of that sink's monitor from the start. Start it before the programs that should
    play into it: it points the sandbox's environment at itself, so parallel runs never share a
    server. Its processes go into `programs`, so `main` stops them with the rest."""

    RATE = 44100
    SINK = "zra_test"

    def __init__(self, sandbox, programs):
        self.socket = os.path.join(sandbox.env["XDG_RUNTIME_DIR"], "pulse-native")
        sandbox.env["PULSE_SERVER"] = "unix:" + self.socket
        self.env = sandbox.env
        # Only the modules named here: no suspend-on-idle, which would silence an idle sink
        # and with it the recording.
        self.server = Program(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                               "--log-target=stderr", "--log-level=error",
                               "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket,
                               "-L", "module-null-sink sink_name=%s rate=%d" % (self.SINK, self.RATE)],
                              sandbox)
        programs.append(self.server)
        wait_for("the audio server", lambda: self.pactl("info").returncode == 0, timeout=20)
        check(self.pactl("set-default-sink", self.SINK).returncode == 0, "no default sink")
        modules = self.pactl("list", "short", "modules").stdout
        check("module-suspend-on-idle" not in modules, "suspend-on-idle is loaded:\n" + modules)
        self.recording = os.path.join(sandbox.root, "monitor.raw")
        self.recorder = Program(["sh", "-c", 'exec parec "$@" >"%s"' % self.recording, "parec",
                                 "-d", self.SINK + ".monitor", "--latency-msec=50", "--format=s16le",
                                 "--rate=%d" % self.RATE, "--channels=1", "--raw"], sandbox)
        programs.append(self.recorder)
        wait_for("the recording to start", lambda: os.path.exists(self.recording) and
                 os.path.getsize(self.recording) > 0, timeout=20)

    def pactl(self, *args):
        return run(["pactl"] + list(args), env=self.env)

    def recent(self, seconds=0.5):
        """The last `seconds` of the recording as floats in [-1, 1]."""
        frames = int(seconds * self.RATE)
        with open(self.recording, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell() - f.tell() % 2
            f.seek(max(0, size - 2 * frames))
            data = f.read(2 * frames)
        return numpy.frombuffer(data[:len(data) - len(data) % 2], dtype="<i2") / 32768.0

    def level_db(self, seconds=0.5):
        """RMS level of the recent recording in dB below full scale (-inf in silence)."""
        samples = self.recent(seconds)
        rms = float(numpy.sqrt(numpy.mean(samples ** 2))) if len(samples) else 0.0
        return 20 * numpy.log10(rms) if rms > 0 else float("-inf")

    def pitch(self, seconds=0.5):
        """The dominant frequency of the recent recording in Hz, to within a few Hz."""
        samples = self.recent(seconds)
        if len(samples) < 1024:
            return 0.0
        spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples))))
        peak = int(numpy.argmax(spectrum[1:])) + 1
        # The vertex of a parabola through the peak and its neighbours refines the bin.
        if 0 < peak < len(spectrum) - 1:
            a, b, c = spectrum[peak - 1], spectrum[peak], spectrum[peak + 1]
            shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c else 0.0
        else:
            shift = 0.0
        return (peak + shift) * self.RATE / len(samples)

    def hears(self, freq, tolerance=10.0, min_db=-50.0):
        return self.level_db() > min_db and abs(self.pitch() - freq) < tolerance

    def wait_for_tone(self, freq, timeout=60.0, **kw):
        """Polls until a tone of `freq` Hz is what sounds; fails after `timeout` seconds with what
        was last heard."""
        heard = []
        def probe():
            heard[:] = [self.level_db(), self.pitch()]
            return self.hears(freq, **kw)
        try:
            wait_for("a tone of %g Hz" % freq, probe, timeout, step=0.25)
        except Failure:
            raise Failure("no tone of %g Hz within %g s: last heard %.1f dB at %.1f Hz"
                          % (freq, timeout, heard[0], heard[1]))


# ---- The page's media session as MPRIS on the session bus ----

MPRIS_PLAYER = "org.mpris.MediaPlayer2.Player"


def dbus(*args):
    """A call on the session bus that expects a reply (the web view's media session ignores
    calls that do not); its printed reply."""
    out = run(["dbus-send", "--session", "--print-reply"] + list(args))
    check(out.returncode == 0, "dbus-send %s: %s" % (" ".join(args), out.stderr))
    return out.stdout


def bus_owner_pid(name):
    out = dbus("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name)
    return int(re.search(r"uint32 (\d+)", out).group(1))


def media_players_of(program):
    """The MPRIS names on the bus owned by one of the program's processes (its web process
    exports the page's media session)."""
    out = dbus("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
    names = re.findall(r'"(org\.mpris\.MediaPlayer2\.[^"]+)"', out)
    mine = []
    for name in names:
        try:
            if os.getsid(bus_owner_pid(name)) == program.pid:
                mine.append(name)
        except ProcessLookupError:
            pass
    return mine


def player_property(name, prop):
    return dbus("--dest=" + name, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                "string:" + MPRIS_PLAYER, "string:" + prop)


def playback_status(name):
    return re.search(r'string "(\w+)"', player_property(name, "PlaybackStatus")).group(1)


def media_player_call(name, method):
    """Play, Pause or PlayPause, as a media key or a sound menu sends it."""
    dbus("--dest=" + name, "/org/mpris/MediaPlayer2", "%s.%s" % (MPRIS_PLAYER, method))


# ---- Containers and media for the player ----

# Format byte of each media type, by the file extension of the media.
AUDIO_FORMATS = {".mp3": 0, ".ogg": 1, ".wav": 2, ".m4a": 3}
VIDEO_FORMATS = {".mp4": 0, ".webm": 1}


def forge_container(path, media_path, meta=None, loop_start=0.0, loop_end=0.0, crossfade_ms=0,
                    sparks=(), lyrics=()):
    """Writes a ZRA (audio) or ZRB (video) container around the media file: the 48-byte
    little-endian header, then metadata, lyric lines, media and spark times."""
    ext = os.path.splitext(media_path)[1].lower()
    video = ext in VIDEO_FORMATS
    with open(media_path, "rb") as f:
        body = f.read()
    meta_bytes = b"{}" if meta is None else json.dumps(meta).encode()
    lyric_bytes = struct.pack("<I", len(lyrics)) + b"".join(
        struct.pack("<fH", t, len(text.encode())) + text.encode() for t, text in lyrics)
    spark_bytes = b"".join(struct.pack("<f", t) for t in sparks)
    header = bytearray(48)
    header[0:3] = b"ZRB" if video else b"ZRA"
    header[4] = 1
    header[5] = (VIDEO_FORMATS if video else AUDIO_FORMATS)[ext]
    struct.pack_into("<ddIIIHI", header, 8, loop_start, loop_end, len(meta_bytes), len(lyric_bytes),
                     len(body), crossfade_ms, len(spark_bytes))
    with open(path, "wb") as f:
        f.write(bytes(header) + meta_bytes + lyric_bytes + body + spark_bytes)
    return path


def make_tone(path, freq, seconds=4, rate=44100):
    """A sine tone made by ffmpeg; the codec follows the extension (.wav, .mp3, .ogg, .m4a)."""
    run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
         "sine=frequency=%g:sample_rate=%d:duration=%g" % (freq, rate, seconds), "-ac", "1", path],
        timeout=120, check=True)
    return path


def make_video(path, freq, seconds=4, mbit_per_s=None):
    """A test-pattern video with a sine tone as its sound (.mp4: H.264/AAC, .webm: VP8/Vorbis).
    With `mbit_per_s` an MP4 is padded to that constant rate, for a file of a known, large size."""
    if path.endswith(".mp4"):
        codecs = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-c:a", "aac",
                  "-movflags", "+faststart"]
        if mbit_per_s:
            rate = "%gM" % mbit_per_s
            codecs += ["-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", "2M",
                       "-x264-params", "nal-hrd=cbr"]
    else:
        codecs = ["-c:v", "libvpx", "-c:a", "libvorbis"]
    run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
         "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=%g" % seconds,
         "-f", "lavfi", "-i", "sine=frequency=%g:sample_rate=48000:duration=%g" % (freq, seconds),
         "-shortest"] + codecs + [path], timeout=120, check=True)
    return path


def extracted_media(folder):
    """Names of the extracted media files (zra-media-*) in a temporary folder."""
    return sorted(n for n in os.listdir(folder) if n.startswith("zra-media-"))


def console_errors(program):
    """The page's console error lines that the program wrote to its standard error."""
    return [line.split("CONSOLE ERROR ", 1)[1] for line in program.stderr().splitlines()
            if "CONSOLE ERROR " in line]


def main(test):
    sandbox = Sandbox()
    programs = []
    try:
        met = test(sandbox, programs)
        if met is not None:
            # A benchmark, which has printed its figures and verdict: whether it met its targets.
            return 0 if met else 1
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
