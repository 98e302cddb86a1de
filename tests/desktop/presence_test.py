"""The real zra-player under Xvfb with a session bus, an audio server and the suite's fake Discord
at the first place a client looks: the launch file shows as the activity with its times, a pause
shows "… — Paused" without them, a second start's track replaces it, and closing the window
clears it before the program ends.

Usage: presence_test.py <zra-player> <fake_discord> <close_window> <built-in application id>
"""

import json
import os
import subprocess
import sys
import time

import desktop
from desktop import check

TITLE = "ZRA Player"
PAUSED = " \u2014 Paused"


class FakeDiscord:
    """The fake Discord program, listening in the sandbox's runtime folder; it writes one JSON
    line for each thing that happens."""

    def __init__(self, path, sandbox, programs, frozen=False):
        socket = os.path.join(sandbox.env["XDG_RUNTIME_DIR"], "discord-ipc-0")
        self.program = desktop.Program([path, socket] + (["--frozen"] if frozen else []), sandbox)
        programs.append(self.program)
        desktop.wait_for("the fake Discord to listen", lambda: self.events("listening"), timeout=20)

    def events(self, kind=None):
        found = []
        for line in self.program.stderr().splitlines():
            if line.startswith("{"):
                event = json.loads(line)
                if kind is None or event["event"] == kind:
                    found.append(event)
        return found

    def wait_for_activity(self, what, accept, timeout=60):
        def probe():
            shown = self.events("activity")
            return shown[-1]["activity"] if shown and accept(shown[-1]["activity"]) else None
        try:
            return desktop.wait_for(what, probe, timeout)
        except desktop.Failure:
            raise desktop.Failure("%s; the fake Discord saw:\n%s" % (what, "\n".join(map(json.dumps, self.events()))))


def check_times(activity, seconds, what):
    times = activity.get("timestamps")
    check(times is not None, "%s has no times: %s" % (what, activity))
    check(abs(times["start"] - time.time()) < 30, "%s starts at %s, far from now" % (what, times["start"]))
    check(seconds - 1 <= times["end"] - times["start"] <= seconds + 1,
          "%s lasts %d s, not the track's %d s" % (what, times["end"] - times["start"], seconds))


def test(sandbox, programs):
    player_path, fake_path, closer, default_id = sys.argv[1:5]
    sandbox.env.pop("ZRA_DISCORD_CLIENT_ID", None)
    audio = desktop.AudioServer(sandbox, programs)
    discord = FakeDiscord(fake_path, sandbox, programs)
    work = os.path.join(sandbox.root, "files")
    os.makedirs(work)
    first = desktop.forge_container(os.path.join(work, "first.zra"),
                                    desktop.make_tone(os.path.join(work, "a440.wav"), 440, seconds=8),
                                    {"title": "Night Drive", "artist": "Aki"})
    second = desktop.forge_container(os.path.join(work, "second.zra"),
                                     desktop.make_tone(os.path.join(work, "a660.wav"), 660, seconds=6),
                                     {"title": "Second Song", "artist": ["not", "text"]})

    # The launch file plays, and shows with its times under the built-in application.
    player = desktop.Program([player_path, first], sandbox)
    programs.append(player)
    window = desktop.wait_for_window(player, TITLE)
    audio.wait_for_tone(440)
    playing = discord.wait_for_activity("the launch file's activity",
                                        lambda a: a.get("details") == "Night Drive")
    check(playing["state"] == "Aki" and playing["assets"] == {"large_image": "zra_logo"} and playing["type"] == 2,
          "the activity: %s" % playing)
    check_times(playing, 8, "the playing activity")
    check([e["client_id"] for e in discord.events("handshake")] == [default_id],
          "handshakes: %s" % discord.events("handshake"))

    # The Space key pauses: the same track, paused, with no times.
    desktop.run(["xdotool", "windowfocus", "--sync", str(window), "key", "space"])
    paused = discord.wait_for_activity("the paused activity", lambda a: a.get("state", "").endswith(PAUSED))
    check(paused == {"details": "Night Drive", "state": "Aki" + PAUSED,
                     "assets": {"large_image": "zra_logo"}, "type": 2}, "paused: %s" % paused)

    # A second start's track replaces it, playing; its artist, a list, shows as "Unknown".
    done = desktop.run([player_path, second], timeout=30, env=sandbox.env)
    check(done.returncode == 0, "second start ended with %d: %s" % (done.returncode, done.stderr))
    audio.wait_for_tone(660)
    replaced = discord.wait_for_activity("the second track's activity",
                                         lambda a: a.get("details") == "Second Song" and "timestamps" in a)
    check(replaced["state"] == "Unknown", "the second track's activity: %s" % replaced)
    check_times(replaced, 6, "the second track's activity")

    # Closing the window clears the activity before the program ends.
    desktop.run([closer, str(window)])
    try:
        status = player.proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise desktop.Failure("the player still runs 30 s after its window was asked to close")
    check(status == 0, "the player ended with status %d" % status)
    requests = [e for e in discord.events() if e["event"] in ("activity", "clear")]
    check(requests[-1]["event"] == "clear", "the last request was not a clear: %s" % requests[-1])
    check(len(discord.events("handshake")) == 1, "the player connected more than once")
    check(discord.events("violation") == [], "violations: %s" % discord.events("violation"))


if __name__ == "__main__":
    sys.exit(desktop.main(test))
