"""The user's proxy under Wine: a proxy set in the prefix's WinHTTP settings
carries https requests (a recording proxy on loopback sees the CONNECT), and
a loopback server is always reached directly (a local model's key and texts
never go through a proxy)."""

import socket
import threading

import pytest

from loopback_https import TOOL, Server, make_certificates, run_tool


class RecordingProxy:
    """Records each request's first line and refuses it (403)."""

    def __init__(self):
        self.lines = []
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen()
        self.port = self._socket.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            with connection:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = connection.recv(4096)
                    if not chunk:
                        break
                    head += chunk
                self.lines.append(head.split(b"\r\n", 1)[0].decode(errors="replace"))
                connection.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                                   b"Connection: close\r\n\r\n")

    def close(self):
        self._socket.close()


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    if not TOOL.exists():
        pytest.skip(f"no {TOOL} (scripts/build-windows.sh makes it)")
    ca_der, cert, key = make_certificates(tmp_path_factory.mktemp("ca"))
    with Server(cert, key) as s:
        s.files["/hello"] = b"direct"
        assert run_tool("trust", str(ca_der)) == [{"trusted": True}]
        yield s
        run_tool("untrust", str(ca_der))


@pytest.fixture
def proxy():
    recorder = RecordingProxy()
    assert run_tool("winhttp-proxy", f"127.0.0.1:{recorder.port}") == [{"proxy_set": True}]
    yield recorder
    run_tool("winhttp-proxy", "none")
    recorder.close()


FAR = "https://quillet-proxy-test.invalid"


# Wine takes WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY but then asks no setting at
# all, so the https half runs the path of a system without it (the session's
# WinHTTP default plus the user's settings asked per request); the loopback
# half runs both.
def test_https_goes_through_the_proxy_and_loopback_does_not(server, proxy):
    (result,) = run_tool("fetch", FAR, "GET", FAR + "/hello", "--explicit-proxy")
    assert "head_error" in result
    assert proxy.lines == ["CONNECT quillet-proxy-test.invalid:443 HTTP/1.1"]

    for options in ([], ["--explicit-proxy"]):
        lines = run_tool("fetch", server.origin, "GET", server.origin + "/hello", *options)
        assert len(lines) == 2, (options, lines, proxy.lines)
        head, body = lines
        assert head["status"] == 200 and body == {"body": "direct"}
        assert server.requests[-1] == "GET /hello"
    assert len(proxy.lines) == 1
