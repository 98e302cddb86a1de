"""The real zra-player with a frozen Discord (the suite's fake, answering each handshake late and
then nothing) while presence pushes keep coming: a second start's track is still heard soon, the
player does not connect again at every push, and once Discord answers, the activity shows.

Usage: presence_frozen_test.py <zra-player> <fake_discord>
"""

import os
import signal
import sys
import time

import desktop
from desktop import check
from presence_test import TITLE, FakeDiscord

# How long pushes go to the frozen Discord before the second start. Waiting for each push in
# turn, the player would by then hold a second start's track back for a good ten seconds.
PUSHING_SECONDS = 30
# The longest the second start's track may take to sound: one wait for Discord (two seconds at
# most) and the start itself, with a wide margin for a loaded machine.
HEARD_WITHIN = 12
# How long the player leaves a frozen Discord alone, and a little more.
QUIET_SECONDS = 35


def test(sandbox, programs):
    player_path, fake_path = sys.argv[1:3]
    sandbox.env.pop("ZRA_DISCORD_CLIENT_ID", None)
    audio = desktop.AudioServer(sandbox, programs)
    discord = FakeDiscord(fake_path, sandbox, programs, frozen=True)
    work = os.path.join(sandbox.root, "files")
    os.makedirs(work)
    # A two-second loop: each turn of it asks for a push, so one goes out every two seconds.
    first = desktop.forge_container(os.path.join(work, "first.zra"),
                                    desktop.make_tone(os.path.join(work, "a440.wav"), 440, seconds=2),
                                    {"title": "Loop", "artist": "Aki"})
    second = desktop.forge_container(os.path.join(work, "second.zra"),
                                     desktop.make_tone(os.path.join(work, "a660.wav"), 660, seconds=6),
                                     {"title": 2049, "artist": "Bo"})

    player = desktop.Program([player_path, first], sandbox)
    programs.append(player)
    desktop.wait_for_window(player, TITLE)
    audio.wait_for_tone(440)
    frozen_since = time.monotonic()
    desktop.wait_for("the first push to reach the frozen Discord", lambda: discord.events("handshake"))
    time.sleep(PUSHING_SECONDS)
    check(player.alive(), "the player ended")

    done = desktop.run([player_path, second], timeout=30, env=sandbox.env)
    check(done.returncode == 0, "second start ended with %d: %s" % (done.returncode, done.stderr))
    audio.wait_for_tone(660, timeout=HEARD_WITHIN)

    handshakes = len(discord.events("handshake"))
    frozen_for = time.monotonic() - frozen_since
    check(handshakes <= 2 + frozen_for / 30,
          "%d handshakes in %.0f s: the player keeps connecting to a frozen Discord" % (handshakes, frozen_for))

    # Discord answers again: the player connects anew once it has left Discord alone for a while,
    # and the playing track shows, its title a number shown as its text.
    os.kill(discord.program.pid, signal.SIGUSR1)
    desktop.wait_for("the fake Discord to answer", lambda: discord.events("answering"))
    shown = discord.wait_for_activity("the activity once Discord answers",
                                      lambda a: a.get("details") == "2049" and "timestamps" in a,
                                      timeout=QUIET_SECONDS + 30)
    check(shown["state"] == "Bo", "the activity: %s" % shown)
    check(discord.events("violation") == [], "violations: %s" % discord.events("violation"))


if __name__ == "__main__":
    sys.exit(desktop.main(test))
