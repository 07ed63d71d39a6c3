"""A scripted HTTP/1.1 server for the remote client's tests.

Run as a script it listens on 127.0.0.1 (port chosen by the system, printed
as the first line of standard output) until killed; `--tls CERT KEY` serves
https instead. Imported, `start()` runs the same server on a thread of the
calling process.

Requests to the client's paths are logged and answered from a queue of
scripted answers, or by default with an empty query result or a healthy
status. A path that begins "/hop/<n>/" is first redirected (307) to
"/hop/<n-1>/..." until n is 0. Control paths (not logged):
  POST /_answers  a JSON list of answers to queue; each is an object with
                  "status", optional "body" (text), "body_hex", "headers",
                  "stream" (that many filler bytes, no Content-Length,
                  connection closed after) and "content_length" (declared
                  instead of the real length)
  GET  /_log      the logged requests as JSON, and the log cleared
"""
import base64
import json
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

EMPTY_RESULT = '{"nodes":[],"edges":[],"columns":[],"records":[]}'
HEALTHY = '{"status":"healthy","version":"1.0.0","storage":{"nodes":0,"edges":0}}'


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.answers = []
        self.log = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "scripted"
    sys_version = ""

    def log_message(self, *args):
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body=b"", headers=(), content_length=None):
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if content_length is None else content_length))
        self.end_headers()
        self.wfile.write(body)

    def _control(self, body):
        state = self.server.state
        if self.path == "/_answers":
            with state.lock:
                state.answers.extend(json.loads(body))
            self._send(200, b"{}")
            return True
        if self.path == "/_log":
            with state.lock:
                log, state.log = state.log, []
            self._send(200, json.dumps(log).encode())
            return True
        return False

    def _handle(self):
        body = self._body()
        if self.path.startswith("/_") and self._control(body):
            return
        state = self.server.state
        with state.lock:
            state.log.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode(),
                "port": self.client_address[1],
            })
        parts = self.path.split("/")
        if len(parts) > 3 and parts[1] == "hop" and parts[2] != "0":
            parts[2] = str(int(parts[2]) - 1)
            self._send(307, headers=[("Location", "/".join(parts))])
            return
        with state.lock:
            answer = state.answers.pop(0) if state.answers else None
        if answer is None:
            self._send(200, (HEALTHY if self.path.endswith("/api/status") else EMPTY_RESULT).encode())
            return
        if "body_hex" in answer:
            payload = bytes.fromhex(answer["body_hex"])
        else:
            payload = answer.get("body", "").encode()
        headers = list(answer.get("headers", {}).items())
        if "stream" in answer:
            self.send_response_only(answer["status"])
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            chunk = b" " * (1 << 20)
            left = answer["stream"]
            try:
                while left > 0:
                    self.wfile.write(chunk[:left])
                    left -= len(chunk)
            except OSError:
                pass
            return
        self._send(answer["status"], payload, headers, answer.get("content_length"))

    do_GET = _handle
    do_POST = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, tls=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.state = State()
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.socket = context.wrap_socket(self.socket, server_side=True)

    def handle_error(self, request, client_address):
        pass  # failed handshakes and dropped connections are expected here

    @property
    def port(self):
        return self.server_address[1]


def start(tls=None):
    """The server on a daemon thread of this process."""
    server = Server(tls)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    tls = sys.argv[2:4] if len(sys.argv) >= 4 and sys.argv[1] == "--tls" else None
    server = Server(tls)
    print(server.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
