"""A loopback server that stands in for the OpenAI chat-completions API.

Tests queue one reply per request they expect and read back what the server
received. It listens on 127.0.0.1 only, on the port that the test build's
QUILLET_OPENAI_BASE_URL names.
"""

from __future__ import annotations

import json
import queue
import select
import socket
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


@dataclass
class Reply:
    """What the server does with one request."""

    status: int = 200
    body: bytes = b""
    content_type: str = "application/json"
    hang: bool = False  # never send a response head
    gate: threading.Event | None = None  # hold the answer until the event is set

    @staticmethod
    def answer(content: str) -> Reply:
        return Reply.json(
            200,
            {
                "id": "chatcmpl-loopback",
                "object": "chat.completion",
                "model": "gpt-4o-mini",
                "choices": [
                    {
                        "index": 0,
                        "message": {"role": "assistant", "content": content},
                        "finish_reason": "stop",
                    }
                ],
            },
        )

    @staticmethod
    def json(status: int, payload: object) -> Reply:
        return Reply(status=status, body=json.dumps(payload).encode())

    @staticmethod
    def error(status: int, message: str, kind: str = "invalid_request_error") -> Reply:
        return Reply.json(status, {"error": {"message": message, "type": kind, "code": None}})

    @staticmethod
    def html(status: int) -> Reply:
        page = f"<html><head><title>{status}</title></head><body><h1>{status} Bad Gateway</h1></body></html>"
        return Reply(status=status, body=page.encode(), content_type="text/html")

    @staticmethod
    def never() -> Reply:
        return Reply(hang=True)

    def held_by(self, gate: threading.Event) -> Reply:
        self.gate = gate
        return self


@dataclass
class Received:
    method: str
    path: str
    headers: dict[str, str]
    body: bytes
    at: float  # time.monotonic() when the request was read
    closed_by_client: threading.Event = field(default_factory=threading.Event)

    def json(self) -> dict:
        return json.loads(self.body.decode("utf-8"))

    @property
    def bearer(self) -> str | None:
        value = self.headers.get("authorization", "")
        return value[len("Bearer ") :] if value.startswith("Bearer ") else None


class FakeOpenAI:
    def __init__(self, port: int):
        self._replies: queue.Queue[Reply] = queue.Queue()
        self.received: queue.Queue[Received] = queue.Queue()
        self._stopping = threading.Event()
        self._gates: list[threading.Event] = []
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):  # keep test output quiet
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                got = Received(
                    method="POST",
                    path=self.path,
                    headers={k.lower(): v for k, v in self.headers.items()},
                    body=body,
                    at=time.monotonic(),
                )
                try:
                    reply = owner._replies.get_nowait()
                except queue.Empty:
                    reply = Reply.error(599, "the test queued no reply for this request")
                owner.received.put(got)
                if reply.hang:
                    owner._wait_for_close(self.connection, got)
                    self.close_connection = True
                    return
                if reply.gate is not None:
                    while not reply.gate.wait(0.1):
                        if owner._stopping.is_set():
                            return
                self.send_response(reply.status)
                self.send_header("Content-Type", reply.content_type)
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                self.wfile.write(reply.body)

        class Server(ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server(("127.0.0.1", port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def _wait_for_close(self, conn: socket.socket, got: Received) -> None:
        # Holds the request without answering until the client gives up.
        while not self._stopping.is_set():
            readable, _, _ = select.select([conn], [], [], 0.1)
            if readable:
                try:
                    if conn.recv(1, socket.MSG_PEEK) == b"":
                        got.closed_by_client.set()
                        return
                except OSError:
                    got.closed_by_client.set()
                    return

    def reply(self, *replies: Reply) -> None:
        for r in replies:
            self._replies.put(r)

    def next_request(self, timeout: float = 10.0) -> Received:
        try:
            return self.received.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the loopback OpenAI received no request within {timeout} s") from None

    def assert_no_request(self, within: float = 0.0) -> None:
        try:
            got = self.received.get(timeout=within) if within else self.received.get_nowait()
        except queue.Empty:
            return
        raise AssertionError(f"unexpected request to the loopback OpenAI: {got.path} {got.body[:200]!r}")

    def drain(self) -> None:
        """Forgets queued replies and received requests (between test cases)."""
        for q in (self._replies, self.received):
            while True:
                try:
                    q.get_nowait()
                except queue.Empty:
                    break

    def close(self) -> None:
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
