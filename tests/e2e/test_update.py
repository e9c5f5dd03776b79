"""Updates end to end: the real quillet (an automation build made by
update_builds.sh, whose update endpoint is https://127.0.0.1:47831/latest.json
and whose public key is the test key) against a loopback HTTPS update server
with a certificate authority made here, trusted through QUILLET_TEST_CA_FILE.

quillet runs from a copy in a folder of the test, which the update replaces.
"""

from __future__ import annotations

import http.server
import os
import shutil
import signal
import stat
import threading
import time
from pathlib import Path

import pytest

from conftest import end_process, find_quillet_pid, pid_alive, wait_name_released
from update_server import UpdateServer, make_certificates, manifest, sign
from webdriver import Driver, Session
from x11 import find_windows

CHECK_KEY = "quillet-last-update-check"


class PlainServer:
    """Plain HTTP on a free loopback port, serving `files`; records requests."""

    def __init__(self, files: dict[str, bytes]):
        self.requests: list[str] = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self) -> None:  # noqa: N802
                outer.requests.append(self.path)
                body = files.get(self.path, b"")
                self.send_response(200 if self.path in files else 404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args) -> None:
                pass

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self._httpd.server_address[1]}"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def __enter__(self) -> "PlainServer":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._httpd.shutdown()
        self._httpd.server_close()
DAY_MS = 86_400_000


def wait_until(predicate, timeout: float = 30, what: str = "condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.1)


@pytest.fixture
def next_binary(quillet_binary: Path) -> Path:
    """The same build reporting 0.5.0 (update_builds.sh keeps it beside src/)."""
    path = Path(os.environ.get("QUILLET_E2E_NEXT_BINARY", quillet_binary.parents[2] / "quillet-next"))
    if not path.is_file():
        pytest.fail(f"no newer build at {path}: build with tests/e2e/update_builds.sh")
    return path


@pytest.fixture
def installed(quillet_binary: Path, tmp_path: Path) -> Path:
    """A copy of the 0.4.1 host in a folder of the test's own (the updater
    replaces the running executable, the host)."""
    folder = tmp_path / "install"
    folder.mkdir()
    target = folder / "quillet"
    shutil.copyfile(quillet_binary.with_name("quillet-host"), target)
    target.chmod(0o755)
    return target


@pytest.fixture
def server(session_env: dict[str, str], tmp_path: Path):
    certs = tmp_path / "certs"
    certs.mkdir()
    ca, cert, key = make_certificates(certs)
    session_env["QUILLET_TEST_CA_FILE"] = str(ca)
    with UpdateServer(cert, key) as s:
        yield s


@pytest.fixture
def updating_driver(server: UpdateServer, driver: Driver) -> Driver:
    """The driver, started after the server has put QUILLET_TEST_CA_FILE in
    the environment that quillet inherits."""
    return driver


def start(driver: Driver, binary: Path) -> Session:
    wait_name_released(driver.env)
    session = driver.new_session(str(binary))
    session.pid = find_quillet_pid(driver, binary)
    session.wait_for("return typeof window.__QUILLET__ === 'object' && document.readyState === 'complete';")
    return session


def stop(session: Session) -> None:
    session.delete()
    end_process(session.pid)


def manifest_requests(server: UpdateServer) -> int:
    return server.requests.count("/latest.json")


def wait_check_recorded(session: Session) -> str:
    return session.wait_for(f"return window.localStorage.getItem('{CHECK_KEY}');", 20)


def banner(session: Session) -> dict | None:
    return session.execute(
        "const b = document.querySelector('.update-banner');"
        "if (!b) return null;"
        "const text = (sel) => { const e = b.querySelector(sel); return e ? e.textContent : null; };"
        "return { title: text('.update-banner__title'), error: text('.update-banner__error'),"
        "         progress: text('.update-banner__progress'),"
        "         install: !!b.querySelector('.update-banner__btn') };")


def screenshot(session: Session, path: Path) -> None:
    """After the page has painted its latest state."""
    session.execute_async("const done = arguments[arguments.length - 1];"
                          "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    session.screenshot(path)


def click_install(session: Session) -> None:
    session.execute("document.querySelector('.update-banner__btn').click();")


def offer(server: UpdateServer, version: str, package: bytes, package_path: Path,
          signature_of: bytes | None = None, signed_version: str | None = None) -> None:
    """Serves a manifest for `version` whose package is `package`, signed by
    minisign over `signature_of` (by default the package itself) as the
    release `signed_version` (by default `version`)."""
    package_path.write_bytes(signature_of if signature_of is not None else package)
    signature = sign(package_path, signed_version or version)
    server.files["/latest.json"] = manifest(version, f"{server.base}/quillet-{version}", signature)
    server.files[f"/quillet-{version}"] = package


def test_no_update_for_the_same_or_an_older_version(updating_driver, server, installed, tmp_path,
                                                    artifacts):
    original = installed.read_bytes()
    offer(server, "0.4.1", original, tmp_path / "same")
    session = start(updating_driver, installed)
    try:
        # The page's own daily check at start-up: done, recorded, no banner.
        wait_check_recorded(session)
        assert manifest_requests(server) == 1
        assert banner(session) is None
        # The host answers the same for the same and for older versions.
        assert session.invoke("updater.check") == {"ok": None}
        offer(server, "0.4.0", original, tmp_path / "older")
        assert session.invoke("updater.check") == {"ok": None}
        offer(server, "0.4.1-rc.9", original, tmp_path / "older-rc")
        assert session.invoke("updater.check") == {"ok": None}
        # Nothing is on offer, so nothing can be installed.
        answer = session.invoke("updater.download_and_install")
        assert "error" in answer
        screenshot(session, artifacts / "update-none.png")
    finally:
        stop(session)
    assert not any(path.startswith("/quillet-") for path in server.requests)
    assert installed.read_bytes() == original


def test_a_newer_signed_package_installs_and_quillet_restarts_into_it(
        updating_driver, server, installed, next_binary, session_env, tmp_path, artifacts):
    new = next_binary.read_bytes()
    offer(server, "0.5.0", new, tmp_path / "package")
    session = start(updating_driver, installed)
    pid = session.pid
    title = session.wait_for("const t = document.querySelector('.update-banner__title');"
                             "return t && t.textContent;")
    assert title == "Version 0.5.0 disponible"
    screenshot(session, artifacts / "update-offered.png")
    described = session.invoke("updater.check")["ok"]
    assert described == {"version": "0.5.0", "currentVersion": "0.4.1",
                         "date": "2026-12-01T10:00:00Z", "body": "quillet 0.5.0"}

    click_install(session)
    # The same process starts again from the installed path, now the new program.
    wait_until(lambda: installed.read_bytes() == new, 60, "the new executable in place")
    wait_until(lambda: pid_alive(pid) and os.readlink(f"/proc/{pid}/exe") == str(installed)
               and os.stat(f"/proc/{pid}/exe").st_ino == installed.stat().st_ino,
               60, "quillet to restart into the new executable")
    wait_until(lambda: find_windows(session_env, "quillet", pid), 60, "the restarted window")
    assert stat.S_IMODE(installed.stat().st_mode) == 0o755
    assert sorted(p.name for p in installed.parent.iterdir()) == ["quillet"]
    assert "/quillet-0.5.0" in server.requests
    os.kill(pid, signal.SIGTERM)
    wait_until(lambda: not pid_alive(pid), 15, "the restarted quillet to end")
    session.delete()  # its browser went with the old process image

    # Started again, it says it is 0.5.0 and finds nothing newer.
    again = start(updating_driver, installed)
    try:
        assert again.invoke("app.info")["ok"]["version"] == "0.5.0"
        assert again.invoke("updater.check") == {"ok": None}
        screenshot(again, artifacts / "update-restarted.png")
    finally:
        stop(again)


def test_a_tampered_package_leaves_the_old_executable_and_the_banner_shows_the_failure(
        updating_driver, server, installed, next_binary, tmp_path, artifacts):
    original = installed.read_bytes()
    good = next_binary.read_bytes()
    tampered = bytearray(good)
    tampered[len(tampered) // 2] ^= 0x01
    offer(server, "0.5.0", bytes(tampered), tmp_path / "package", signature_of=good)
    session = start(updating_driver, installed)
    try:
        session.wait_for("return !!document.querySelector('.update-banner__btn');")
        click_install(session)
        failed = session.wait_for("const e = document.querySelector('.update-banner__error');"
                                  "return e && e.textContent;", 60)
        assert failed == "L’installation a échoué. Réessayez plus tard."
        assert banner(session)["install"]  # the user may try again
        screenshot(session, artifacts / "update-tampered.png")
        assert "/quillet-0.5.0" in server.requests
        assert installed.read_bytes() == original
        assert sorted(p.name for p in installed.parent.iterdir()) == ["quillet"]
        assert pid_alive(session.pid)
        assert os.readlink(f"/proc/{session.pid}/exe") == str(installed)  # not "(deleted)"

        # Pressing install again makes a new attempt, which fails the same way.
        downloads = server.requests.count("/quillet-0.5.0")
        click_install(session)
        wait_until(lambda: server.requests.count("/quillet-0.5.0") > downloads, 60, "a second download")
        session.wait_for("return !!document.querySelector('.update-banner__error');", 60)
        assert installed.read_bytes() == original
    finally:
        stop(session)


def test_an_older_signed_package_announced_as_newer_is_not_installed(
        updating_driver, server, installed, quillet_binary, next_binary, tmp_path, artifacts):
    # The running program is 0.5.0; the manifest, which nobody signs, offers
    # 99.0.0 with the 0.4.1 executable, validly signed as the 0.4.1 release.
    shutil.copyfile(next_binary, installed)
    current = installed.read_bytes()
    offer(server, "99.0.0", quillet_binary.read_bytes(), tmp_path / "package",
          signed_version="0.4.1")
    session = start(updating_driver, installed)
    try:
        title = session.wait_for("const t = document.querySelector('.update-banner__title');"
                                 "return t && t.textContent;")
        assert title == "Version 99.0.0 disponible"
        click_install(session)
        failed = session.wait_for("const e = document.querySelector('.update-banner__error');"
                                  "return e && e.textContent;", 60)
        assert failed == "L’installation a échoué. Réessayez plus tard."
        screenshot(session, artifacts / "update-downgrade.png")
        assert session.invoke("app.info")["ok"]["version"] == "0.5.0"
        # Refused on the signed version alone, before any download.
        assert "/quillet-99.0.0" not in server.requests
    finally:
        stop(session)
    assert installed.read_bytes() == current
    assert sorted(p.name for p in installed.parent.iterdir()) == ["quillet"]


def test_the_daily_rule(updating_driver, server, installed, tmp_path):
    offer(server, "0.4.1", b"not offered", tmp_path / "unused")

    # First start: no time stored, so it checks and records the time.
    session = start(updating_driver, installed)
    try:
        first = int(wait_check_recorded(session))
        assert manifest_requests(server) == 1
    finally:
        stop(session)

    # Started again within the day: no check.
    session = start(updating_driver, installed)
    try:
        # Loading has ended (the check would follow at once); give it time to show.
        session.wait_for("return !!document.querySelector('.bottom-nav') &&"
                         " !document.querySelector('.app-shell__loading');")
        time.sleep(2)
        assert manifest_requests(server) == 1
        assert int(session.execute(f"return window.localStorage.getItem('{CHECK_KEY}');")) == first
        # Make the last check a day old.
        session.execute(f"window.localStorage.setItem('{CHECK_KEY}', String(Date.now() - {DAY_MS}));")
    finally:
        stop(session)

    # A day later: it checks again.
    session = start(updating_driver, installed)
    try:
        wait_until(lambda: manifest_requests(server) == 2, 20, "a second check")
        session.wait_for(f"return Number(window.localStorage.getItem('{CHECK_KEY}')) > {first};")
    finally:
        stop(session)


def test_a_failing_check_is_silent_and_retried_at_the_next_start(updating_driver, server, installed):
    # No manifest at all (404).
    session = start(updating_driver, installed)
    try:
        wait_until(lambda: manifest_requests(server) == 1, 20, "the first check")
        time.sleep(1)
        assert banner(session) is None
        assert session.execute(f"return window.localStorage.getItem('{CHECK_KEY}');") is None
    finally:
        stop(session)
    # Next start: checked again; a newer version without a package for this
    # platform fails the check just as silently.
    server.files["/latest.json"] = manifest("0.5.0", f"{server.base}/quillet.msi", "c2ln",
                                            target="windows-x86_64")
    session = start(updating_driver, installed)
    try:
        wait_until(lambda: manifest_requests(server) == 2, 20, "the check retried")
        time.sleep(1)
        assert banner(session) is None
        assert session.execute(f"return window.localStorage.getItem('{CHECK_KEY}');") is None
    finally:
        stop(session)


def test_the_transport_is_bounded_and_https_only(updating_driver, server, installed, next_binary,
                                                 tmp_path):
    original = installed.read_bytes()
    session = start(updating_driver, installed)
    try:
        def check_error() -> str:
            answer = session.invoke("updater.check")
            assert "error" in answer, answer
            return answer["error"]

        offer(server, "0.5.0", next_binary.read_bytes(), tmp_path / "package")
        good = server.files["/latest.json"]
        # A manifest over its 1 MiB bound.
        server.files["/latest.json"] = good + b" " * (1024 * 1024)
        assert "taille" in check_error()
        server.files["/latest.json"] = good
        # An error status.
        server.statuses["/latest.json"] = 500
        assert "500" in check_error()
        del server.statuses["/latest.json"]
        # A redirect to plain http is not followed, though that server would answer.
        with PlainServer(dict(server.files)) as plain:
            server.redirects["/latest.json"] = f"{plain.base}/latest.json"
            check_error()
            del server.redirects["/latest.json"]

            # Nor for the package: the install fails and leaves the program alone.
            assert session.invoke("updater.check")["ok"]["version"] == "0.5.0"
            server.redirects["/quillet-0.5.0"] = f"{plain.base}/quillet-0.5.0"
            assert "error" in session.invoke("updater.download_and_install")
            assert plain.requests == []
        assert installed.read_bytes() == original
        assert sorted(p.name for p in installed.parent.iterdir()) == ["quillet"]
    finally:
        stop(session)


def test_a_certificate_from_another_authority_fails_the_check(server, session_env, installed,
                                                             next_binary, tmp_path):
    other = tmp_path / "other-ca"
    other.mkdir()
    session_env["QUILLET_TEST_CA_FILE"] = str(make_certificates(other)[0])
    offer(server, "0.5.0", next_binary.read_bytes(), tmp_path / "package")
    driver = Driver(session_env, tmp_path / "webdriver-other-ca.log")
    try:
        session = start(driver, installed)
        try:
            answer = session.invoke("updater.check")
            assert "error" in answer, answer
            time.sleep(1)
            assert banner(session) is None
        finally:
            stop(session)
    finally:
        driver.stop()
    # The TLS handshake failed: no request ever reached the server.
    assert server.requests == []
