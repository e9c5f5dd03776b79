"""quillet.exe and its installer under Wine, which has no WebView2 runtime: the
program says so in a message box and ends with status 1; the installer puts
the program, the shortcut and the uninstall entry in place silently, and the
uninstaller takes them away again, leaving the user's data."""

import glob
import os
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BUILD, ROOT

BIN = BUILD / "bin"
SHOTS = Path(os.environ.get("QUILLET_WINE_ARTIFACTS", ROOT / "build-windows" / "wine-artifacts"))
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.brindle.quillet"


def installer():
    found = sorted(BIN.glob("quillet-*-setup.exe"))
    if not found or not (BIN / "quillet.exe").exists():
        pytest.skip("no quillet.exe or installer in the Windows build")
    return found[-1]


def prefix_path(x, *parts):
    return Path(x.env["WINEPREFIX"], "drive_c", "users", *parts)


def user_folder(x):
    users = [p for p in glob.glob(str(prefix_path(x, "*", "AppData"))) if "/Public/" not in p]
    assert users, "the Wine prefix has no user folder"
    return Path(users[0]).parent


def message_box(x, timeout=60):
    """The message box titled "quillet" (Wine draws no other window here)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = x.run("xdotool", "search", "--onlyvisible", "--name", "^quillet$").stdout.split()
        if found:
            time.sleep(1.0)  # drawn
            return found[0].decode()
        time.sleep(0.3)
    raise AssertionError("no message box titled quillet")


def check_missing_runtime(x, exe, shot_name):
    process = subprocess.Popen(["wine", str(exe)], env=x.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        window = message_box(x)
        SHOTS.mkdir(parents=True, exist_ok=True)
        shot = SHOTS / f"{shot_name}.png"
        x.run("import", "-window", window, str(shot))
        assert shot.stat().st_size > 0
        # Wine's message box does not copy its text (Ctrl+C), so the picture
        # is looked at and checked for drawn text; the words are asserted on
        # stderr, which says the same.
        assert x.run("xdotool", "getwindowname", window).stdout.decode().strip() == "quillet"
        geometry = x.run("xdotool", "getwindowgeometry", "--shell", window).stdout.decode()
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        assert int(values["WIDTH"]) > 200 and int(values["HEIGHT"]) > 80
        colours = x.run("convert", str(shot), "-format", "%k", "info:").stdout.decode()
        assert int(colours) > 20, "the box looks empty"
        # Focus by a click (no window manager), then OK with the keyboard.
        x.run("xdotool", "mousemove", str(int(values["X"]) + int(values["WIDTH"]) // 2),
              str(int(values["Y"]) + 20), "click", "1")
        x.key("Return")
        assert process.wait(timeout=30) == 1
        err = process.stderr.read().decode("utf-8", "replace")
        assert "WebView2 introuvable : le runtime Microsoft Edge WebView2" in err
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def test_without_the_runtime_a_message_box_says_what_is_missing_and_the_exit_is_1(x):
    installer()
    check_missing_runtime(x, BIN / "quillet.exe", "missing-runtime")


def test_the_installer_installs_silently_and_the_uninstaller_removes_it_all(x):
    setup = installer()
    home = user_folder(x)
    program = home / "AppData" / "Local" / "Programs" / "quillet"
    shortcut = home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / \
        "Programs" / "quillet.lnk"
    settings = home / "AppData" / "Roaming" / "com.brindle.quillet" / "settings-store.json"

    result = x.run("wine", str(setup), "/S")
    assert result.returncode == 0
    for name in ("quillet.exe", "libsodium.dll", "WebView2Loader.dll", "uninstall.exe"):
        assert (program / name).is_file(), name
    # The installer's copy: the build's quillet.exe without debugging sections.
    assert (program / "quillet.exe").read_bytes() == \
        (BUILD / "installer-files" / "quillet.exe").read_bytes()
    assert shortcut.is_file()
    entry = x.run("wine", "reg", "query", UNINSTALL_KEY).stdout.decode("utf-8", "replace")
    assert "DisplayName" in entry and "quillet" in entry
    assert "uninstall.exe" in entry

    check_missing_runtime(x, program / "quillet.exe", "installed-missing-runtime")

    # What the user made stays after a silent uninstall.
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text('{"theme":"dark"}')
    # The uninstaller copies itself away and returns at once: wait for it.
    assert x.run("wine", str(program / "uninstall.exe"), "/S").returncode == 0
    deadline = time.monotonic() + 60
    while program.exists() and time.monotonic() < deadline:
        time.sleep(0.5)
    assert not program.exists()
    assert not shortcut.exists()
    assert x.run("wine", "reg", "query", UNINSTALL_KEY).returncode != 0
    assert settings.read_text() == '{"theme":"dark"}'
