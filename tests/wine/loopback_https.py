"""A loopback HTTPS server on `localhost` for the Windows host under Wine, with
a certificate authority made by the test and trusted only in the build's Wine
prefix (the user's Root store there), never on the machine itself."""

from __future__ import annotations

import http.server
import json
import os
import pathlib
import ssl
import subprocess
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QUILLET_WINDOWS_BUILD_DIR", ROOT / "build-windows"))
TOOL = BUILD / "bin" / "quillet-test-tool.exe"
WINE_RUN = ROOT / "cmake" / "wine-run.sh"


def wine_env() -> dict[str, str]:
    env = dict(os.environ)
    env["WINEPREFIX"] = os.environ.get("QUILLET_WINE_PREFIX", str(BUILD / "wine-prefix"))
    env["WINEDEBUG"] = "-all"
    return env


def run_tool(*args: str, tool: pathlib.Path = TOOL, timeout: float = 90) -> list[dict]:
    """Runs the test tool under Wine; its JSON lines."""
    done = subprocess.run([str(WINE_RUN), str(tool), *args], env=wine_env(), capture_output=True,
                          timeout=timeout)
    lines = [json.loads(line) for line in done.stdout.decode().splitlines()
             if line.startswith("{")]
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr[-2000:])
    return lines


def make_certificates(folder: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path, pathlib.Path]:
    """A CA (DER, as the Windows store takes it) and a certificate for
    `localhost` signed by it: (ca.der, cert.pem, key.pem)."""
    ca_key, ca_pem, ca_der = folder / "ca-key.pem", folder / "ca.pem", folder / "ca.der"
    key, csr, cert = folder / "server-key.pem", folder / "server.csr", folder / "server.pem"
    ext = folder / "server.ext"

    def run(*args: str) -> None:
        subprocess.run(args, check=True, capture_output=True)

    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(ca_key),
        "-out", str(ca_pem), "-days", "2", "-subj", "/CN=quillet Wine test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "x509", "-in", str(ca_pem), "-outform", "DER", "-out", str(ca_der))
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(csr),
        "-subj", "/CN=localhost")
    ext.write_text("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
        "-CAcreateserial", "-out", str(cert), "-days", "2", "-extfile", str(ext))
    return ca_der, cert, key


class Server:
    """Serves `files` (path -> bytes); `redirects` (path -> (status,
    location)) come first; /echo answers with what it was sent; /slow waits
    20 s before its head. Records the paths asked for."""

    def __init__(self, cert: pathlib.Path, key: pathlib.Path):
        self.files: dict[str, bytes] = {}
        self.redirects: dict[str, tuple[int, str]] = {}
        self.requests: list[str] = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self) -> None:
                length = int(self.headers.get("Content-Length") or 0)
                sent = self.rfile.read(length) if length else b""
                server.requests.append(f"{self.command} {self.path}")
                if self.path in server.redirects:
                    status, location = server.redirects[self.path]
                    self.send_response(status)
                    self.send_header("Location", location)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if self.path == "/slow":
                    time.sleep(20)
                if self.path == "/echo":
                    body = json.dumps({
                        "method": self.command,
                        "type": self.headers.get("Content-Type"),
                        "custom": self.headers.get("X-Quillet"),
                        "body": sent.decode(),
                    }).encode()
                else:
                    body = server.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200, "Très bien")
                self.send_header("X-Test", "un")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_PUT = answer  # noqa: N815

            def log_message(self, *args) -> None:
                pass

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        self._httpd.block_on_close = False
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
        self._httpd.socket = context.wrap_socket(self._httpd.socket, server_side=True)
        self.port = self._httpd.server_address[1]
        self.origin = f"https://localhost:{self.port}"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def __enter__(self) -> "Server":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._httpd.shutdown()
        self._httpd.server_close()
