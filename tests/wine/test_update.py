"""Updates on Windows under Wine: the bare executable replaced beside itself.
The installed program is a copy of the test tool in a folder of its own,
updating itself while it runs, from a loopback HTTPS server (the test CA
trusted in the build's Wine prefix only); packages are signed with the real
minisign tool and the test key of tests/fixtures/update."""

import base64
import hashlib
import json
import shutil
import subprocess

import pytest

from loopback_https import ROOT, TOOL, Server, make_certificates, run_tool

FIXTURES = ROOT / "tests" / "fixtures" / "update"
TARGET = "windows-x86_64"
PUBLIC_KEY = base64.b64encode((FIXTURES / "test.pub").read_bytes()).decode()


def sign(package, version, target=TARGET):
    sig = package.with_name(package.name + ".minisig")
    subprocess.run(["minisign", "-S", "-s", str(FIXTURES / "test.key"), "-m", str(package),
                    "-x", str(sig), "-t", f"quillet {version} {target}"],
                   check=True, capture_output=True)
    return base64.b64encode(sig.read_bytes()).decode()


def folder_state(folder):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in folder.iterdir()}


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    if not TOOL.exists():
        pytest.skip(f"no {TOOL} (scripts/build-windows.sh makes it)")
    ca_der, cert, key = make_certificates(tmp_path_factory.mktemp("ca"))
    with Server(cert, key) as s:
        assert run_tool("trust", str(ca_der)) == [{"trusted": True}]
        try:
            yield s
        finally:
            run_tool("untrust", str(ca_der))


@pytest.fixture()
def setup(server, tmp_path):
    server.files.clear()
    server.redirects.clear()
    installed = tmp_path / "Programs" / "quillet"
    installed.mkdir(parents=True)
    exe = installed / "quillet.exe"
    shutil.copyfile(TOOL, exe)
    for dll in TOOL.parent.glob("*.dll"):  # libsodium, as the installer ships it
        shutil.copyfile(dll, installed / dll.name)
    # The new release: the same program with bytes after its image (a PE
    # overlay), so that it runs and differs from the installed one.
    package = tmp_path / "quillet.exe"
    package.write_bytes(TOOL.read_bytes() + b"\nquillet 0.5.0\n")
    return server, exe, package


def publish(server, package, signature, url=None):
    server.files["/quillet.exe"] = package.read_bytes()
    server.files["/latest.json"] = json.dumps({
        "version": "0.5.0",
        "notes": "quillet 0.5.0",
        "platforms": {TARGET: {"url": url or f"{server.origin}/quillet.exe",
                               "signature": signature}},
    }).encode()


def update(server, exe):
    return run_tool("update", f"{server.origin}/latest.json", PUBLIC_KEY, "0.4.1", tool=exe)


def test_a_signed_release_replaces_the_running_executable_and_the_next_start_cleans_up(setup):
    server, exe, package = setup
    old = exe.read_bytes()
    publish(server, package, sign(package, "0.5.0"))
    assert update(server, exe) == [{"offered": "0.5.0"}, {"installed": True}]
    assert exe.read_bytes() == package.read_bytes()
    # The program that ran is set aside until the next start.
    (aside,) = [p for p in exe.parent.iterdir() if p.name.startswith(".")]
    assert aside.name.startswith(".quillet.exe.old-")
    assert aside.read_bytes() == old
    assert run_tool("start", tool=exe) == [{"started": True}]
    assert not [p for p in exe.parent.iterdir() if p.name.startswith(".")]
    assert exe.read_bytes() == package.read_bytes()


@pytest.mark.parametrize("case", ["tampered", "other target", "redirect to http"])
def test_a_release_that_does_not_verify_leaves_the_installed_files_byte_for_byte(setup, case):
    server, exe, package = setup
    before = folder_state(exe.parent)
    if case == "tampered":
        signature = sign(package, "0.5.0")
        data = bytearray(package.read_bytes())
        data[len(data) // 2] ^= 0x01
        package.write_bytes(bytes(data))
        publish(server, package, signature)
        expected = "signature"
    elif case == "other target":
        publish(server, package, sign(package, "0.5.0", "linux-x86_64-bin"))
        expected = "linux-x86_64-bin"
    else:
        server.redirects["/moved.exe"] = (302, f"http://localhost:{server.port}/quillet.exe")
        publish(server, package, sign(package, "0.5.0"), url=f"{server.origin}/moved.exe")
        expected = "https"
    offered, installed = update(server, exe)
    assert offered == {"offered": "0.5.0"}
    assert installed["install_error"].startswith("Impossible d'installer la mise à jour : ")
    assert expected in installed["install_error"]
    assert folder_state(exe.parent) == before
