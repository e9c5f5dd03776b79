"""A loopback HTTPS update server for the end-to-end tests.

The certificate authority is made by the test (openssl), and quillet trusts it
only because automation builds read QUILLET_TEST_CA_FILE. Packages are signed
with the real minisign tool and the test key of tests/fixtures/update.
"""

from __future__ import annotations

import base64
import http.server
import json
import pathlib
import ssl
import subprocess
import threading

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "update"
SECRET_KEY = FIXTURES / "test.key"
PUBLIC_KEY = FIXTURES / "test.pub"
# The port of the endpoint that the update test build is configured with.
UPDATE_PORT = 47831
TARGET = "linux-x86_64-bin"


def public_key_setting() -> str:
    """The value of QUILLET_UPDATE_PUBKEY for the test build."""
    return base64.b64encode(PUBLIC_KEY.read_bytes()).decode()


def make_certificates(folder: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path, pathlib.Path]:
    """A CA and a certificate for 127.0.0.1 signed by it: (ca.pem, cert.pem, key.pem)."""
    ca_key, ca_pem = folder / "ca-key.pem", folder / "ca.pem"
    key, csr, cert = folder / "server-key.pem", folder / "server.csr", folder / "server.pem"
    ext = folder / "server.ext"
    run = lambda *args: subprocess.run(args, check=True, capture_output=True)  # noqa: E731
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(ca_key),
        "-out", str(ca_pem), "-days", "2", "-subj", "/CN=quillet test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(csr),
        "-subj", "/CN=127.0.0.1")
    ext.write_text("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
        "-CAcreateserial", "-out", str(cert), "-days", "2", "-extfile", str(ext))
    return ca_pem, cert, key


def sign(package: pathlib.Path, version: str, target: str = TARGET, legacy: bool = False) -> str:
    """The manifest's signature member: Base64 of the .minisig file made by
    minisign, as a release signs it (the trusted comment names the version and
    the target)."""
    sig = package.with_name(package.name + ".minisig")
    args = ["minisign", "-S", "-s", str(SECRET_KEY), "-m", str(package), "-x", str(sig),
            "-t", f"quillet {version} {target}"]
    if legacy:
        args.insert(2, "-l")
    subprocess.run(args, check=True, capture_output=True)
    return base64.b64encode(sig.read_bytes()).decode()


def manifest(version: str, url: str | None = None, signature: str | None = None,
             target: str = TARGET) -> bytes:
    platforms = {}
    if url is not None:
        platforms[target] = {"url": url, "signature": signature}
    return json.dumps({
        "version": version,
        "notes": f"quillet {version}",
        "pub_date": "2026-12-01T10:00:00Z",
        "platforms": platforms,
    }).encode()


class UpdateServer:
    """Serves `files` (path -> bytes) over HTTPS on 127.0.0.1 and records
    requests; `redirects` (path -> address) and `statuses` (path -> code) come
    first."""

    def __init__(self, cert: pathlib.Path, key: pathlib.Path, port: int = UPDATE_PORT):
        self.files: dict[str, bytes] = {}
        self.redirects: dict[str, str] = {}
        self.statuses: dict[str, int] = {}
        self.requests: list[str] = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self) -> None:  # noqa: N802
                server.requests.append(self.path)
                if self.path in server.redirects:
                    self.send_response(302)
                    self.send_header("Location", server.redirects[self.path])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if self.path in server.statuses:
                    self.send_error(server.statuses[self.path])
                    return
                body = server.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args) -> None:
                pass

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
        self._httpd.socket = context.wrap_socket(self._httpd.socket, server_side=True)
        self.base = f"https://127.0.0.1:{port}"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def __enter__(self) -> "UpdateServer":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._httpd.shutdown()
        self._httpd.server_close()
