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

from conftest import BUILD, close_box, message_box, photograph_box

BIN = BUILD / "bin"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.brindle.quillet"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
INSTALLER = "Installation de quillet"
APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"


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


def check_missing_runtime(x, exe, shot_name):
    process = subprocess.Popen(["wine", str(exe)], env=x.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        # The words are asserted on stderr, which says the same as the box.
        geometry = photograph_box(x, message_box(x), shot_name)
        close_box(x, geometry)
        # Ends once this box is closed: the failure is not told in a second one.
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
    for name in ("quillet.exe", "WebView2Loader.dll", "uninstall.exe"):
        assert (program / name).is_file(), name
    # The installer's copy: the build's quillet.exe without debugging sections.
    assert (program / "quillet.exe").read_bytes() == \
        (BUILD / "installer-files" / "quillet.exe").read_bytes()
    assert shortcut.is_file()
    entry = x.run("wine", "reg", "query", UNINSTALL_KEY).stdout.decode("utf-8", "replace")
    assert "DisplayName" in entry and "quillet" in entry
    assert "uninstall.exe" in entry

    check_missing_runtime(x, program / "quillet.exe", "installed-missing-runtime")

    # What the user made stays after a silent uninstall; the start at log-on
    # the program wrote, and what an update left beside it, go.
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text('{"theme":"dark"}')
    for key, data in ((RUN_KEY, f'"{program / "quillet.exe"}"'), (APPROVED_KEY, None)):
        value = ["/t", "REG_SZ", "/d", data] if data else \
            ["/t", "REG_BINARY", "/d", "02" + "00" * 11]
        assert x.run("wine", "reg", "add", key, "/v", "quillet", *value, "/f").returncode == 0
    (program / ".quillet.exe.old-0123456789ab").write_bytes(b"MZ set aside by an update")
    (program / ".quillet.exe.update-ba9876543210").write_bytes(b"MZ half written")
    # The uninstaller copies itself away and returns at once: wait for it.
    assert x.run("wine", str(program / "uninstall.exe"), "/S").returncode == 0
    deadline = time.monotonic() + 60
    while program.exists() and time.monotonic() < deadline:
        time.sleep(0.5)
    assert not program.exists()
    assert not shortcut.exists()
    assert x.run("wine", "reg", "query", UNINSTALL_KEY).returncode != 0
    for key in (RUN_KEY, APPROVED_KEY):
        assert x.run("wine", "reg", "query", key, "/v", "quillet").returncode != 0, key
    assert settings.read_text() == '{"theme":"dark"}'


def test_a_reinstall_closes_the_running_quillet_and_replaces_it_silently(x):
    setup = installer()
    program = user_folder(x) / "AppData" / "Local" / "Programs" / "quillet"
    exe = program / "quillet.exe"
    assert x.run("wine", str(setup), "/S").returncode == 0
    fresh = exe.read_bytes()
    # An older copy (same program, other bytes) running, here stopped at its
    # missing-runtime box with the session's instance held.
    exe.write_bytes(fresh + b"\nolder copy\n")
    running = subprocess.Popen(["wine", str(exe)], env=x.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        message_box(x)
        assert running.poll() is None
        result = subprocess.run(["wine", str(setup), "/S"], env=x.env, capture_output=True,
                                timeout=120)
        assert result.returncode == 0
        running.wait(timeout=30)  # closed by the installer, not left behind
        assert exe.read_bytes() == fresh
    finally:
        if running.poll() is None:
            running.kill()
            running.wait()
        subprocess.run(["wine", str(program / "uninstall.exe"), "/S"], env=x.env,
                       capture_output=True, timeout=120)
        deadline = time.monotonic() + 60
        while program.exists() and time.monotonic() < deadline:
            time.sleep(0.5)


def test_the_finish_page_does_not_start_quillet_without_the_runtime(x):
    setup = installer()
    program = user_folder(x) / "AppData" / "Local" / "Programs" / "quillet"
    run = subprocess.Popen(["wine", str(setup)], env=x.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        # The runtime's warning (OK), then the finish page (Enter: "Fermer").
        close_box(x, photograph_box(x, message_box(x, title=INSTALLER), "installer-no-runtime",
                                    title=INSTALLER))
        time.sleep(2)
        # The installer's window (its title ends with a space, unlike its boxes').
        page = message_box(x, title=INSTALLER + " ")
        close_box(x, photograph_box(x, page, "installer-finish-page", title=INSTALLER))
        assert run.wait(timeout=60) == 0
        # Had the page started quillet, its missing-runtime box would show now.
        time.sleep(5)
        assert not x.run("xdotool", "search", "--onlyvisible", "--name", "^quillet$").stdout
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        subprocess.run(["wine", str(program / "uninstall.exe"), "/S"], env=x.env,
                       capture_output=True, timeout=120)
        deadline = time.monotonic() + 60
        while program.exists() and time.monotonic() < deadline:
            time.sleep(0.5)
