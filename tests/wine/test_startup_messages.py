"""What the Windows host tells the user at start-up, under Wine: Ctrl+Alt+E
held by another program is said in a message box, and quillet keeps running
(`quillet --trigger` still rewrites in notepad)."""

import json
import subprocess
import time

from conftest import HOST, Host, Notepad, close_box, message_box, photograph_box
from loopback_https import TOOL


def test_a_taken_shortcut_is_told_in_a_box_and_quillet_keeps_running(x):
    holder = subprocess.Popen(["wine", str(TOOL), "hold-shortcut"], env=x.env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    notepad = None
    host = None
    try:
        assert json.loads(holder.stdout.readline()) == {"held": True}
        host = Host(x)
        host.expect("ready", timeout=60)
        geometry = photograph_box(x, message_box(x), "shortcut-taken")
        assert host.process.poll() is None
        close_box(x, geometry)
        time.sleep(1.0)
        assert host.process.poll() is None, "quillet ended after the box"

        notepad = Notepad(x, "Notepad")
        notepad.move(50, 50)
        notepad.click()
        x.run("xdotool", "type", "--delay", "50", "sans raccourci")
        notepad.click()
        x.key("ctrl+a")
        sent = subprocess.run(["wine", str(HOST), "--trigger"], env=x.env, capture_output=True,
                              timeout=60)
        assert sent.returncode == 0, sent.stderr
        assert '"text":"sans raccourci"' in host.expect("rewrite-request")
        host.expect("replaced")
        time.sleep(0.5)
        assert notepad.text() == "SANS RACCOURCI"
    finally:
        if host is not None:
            host.stop()
        if notepad is not None:
            notepad.close()
        holder.stdin.close()
        holder.wait(timeout=30)
