"""The remote client against a scripted loopback HTTP server."""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import urllib.request

import pytest

import remote_server
import tavrisk

HERE = os.path.dirname(os.path.abspath(__file__))
NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))
GOOD_RESULT = {
    "nodes": [{"id": "1", "labels": ["P"], "properties": {"name": "al", "b": 2, "a": 2.5}}],
    "edges": [{"id": "7", "source": "1", "target": "1", "type": "KNOWS", "properties": {}}],
    "columns": ["n", "x"],
    "records": [[{"id": "1"}, 18446744073709551616], [None, [1, "two"]]],
}


class Remote:
    """The scripted server in its subprocess, and how to drive it."""

    def __init__(self, port, scheme="http"):
        self.port = port
        self.url = f"{scheme}://127.0.0.1:{port}"
        self.control = f"http://127.0.0.1:{port}"

    def answer(self, *answers):
        data = json.dumps(list(answers)).encode()
        NO_PROXY.open(urllib.request.Request(self.control + "/_answers", data=data, method="POST")).read()

    def log(self):
        entries = json.loads(NO_PROXY.open(self.control + "/_log").read())
        for e in entries:
            e["body"] = base64.b64decode(e["body"])
        return entries


def spawn(*args):
    process = subprocess.Popen([sys.executable, os.path.join(HERE, "remote_server.py"), *args],
                               stdout=subprocess.PIPE, text=True)
    port = int(process.stdout.readline())
    return process, port


@pytest.fixture(autouse=True)
def no_proxy(monkeypatch):
    # The client reads proxies from the environment; these tests talk to loopback only.
    monkeypatch.setenv("no_proxy", "*")


@pytest.fixture(scope="module")
def remote():
    process, port = spawn()
    yield Remote(port)
    process.kill()
    process.wait()


@pytest.fixture
def server(remote):
    remote.log()  # forget earlier tests' requests
    yield remote
    remote.answer()  # nothing


@pytest.fixture
def client(server):
    return tavrisk.TavriskClient.connect(server.url)


def query_url(server):
    return server.url + "/api/query"


def status_url(server):
    return server.url + "/api/status"


# ---- construction ----

@pytest.mark.parametrize("url", ["http://127.0.0.1:1", "", "not a url", "http://h///"])
def test_connect_makes_no_request(url):
    client = tavrisk.TavriskClient.connect(url)
    assert repr(client) == "TavriskClient(mode='remote')"
    assert client.list_graphs() == ["default"]


def test_connect_arguments():
    assert repr(tavrisk.TavriskClient.connect(url="http://h")) == "TavriskClient(mode='remote')"
    with pytest.raises(TypeError, match="argument 'url'"):
        tavrisk.TavriskClient.connect(None)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'url'"):
        tavrisk.TavriskClient.connect()
    assert tavrisk.TavriskClient.connect.__text_signature__ == "(url)"


def test_algorithm_methods_absent_or_refused():
    client = tavrisk.TavriskClient.connect("http://127.0.0.1:1")
    for name, args in (("page_rank", ()), ("vector_search", ("L", "p", [1.0]))):
        method = getattr(client, name, None)
        if method is not None:
            with pytest.raises(RuntimeError, match="only available in embedded mode"):
                method(*args)


# ---- answers ----

def decode_error(url):
    return f"HTTP error: error decoding response body for url ({url})"


QUERY_CASES = [
    ("good answer", {"status": 200, "body": json.dumps(GOOD_RESULT)}, None),
    ("error text", {"status": 400, "body": '{"error": "Parse error: bad"}'}, "Query error: Parse error: bad"),
    ("error not text", {"status": 400, "body": '{"error": 5}'}, "Query error: Unknown error"),
    ("error empty", {"status": 500, "body": '{"error": ""}'}, "Query error: "),
    ("error missing", {"status": 500, "body": '{"message": "x"}'}, "Query error: Unknown error"),
    ("error body empty", {"status": 500, "body": ""}, "Query error: Unknown error"),
    ("error body garbage", {"status": 502, "body": "<html>bad gateway</html>"}, "Query error: Unknown error"),
    ("error body not UTF-8", {"status": 500, "body_hex": "7b226572726f72223a22ff227d"}, "Query error: Unknown error"),
    ("empty 200", {"status": 200, "body": ""}, decode_error),
    ("garbage 200", {"status": 200, "body": "<html>"}, decode_error),
    ("trailing text", {"status": 200, "body": json.dumps(GOOD_RESULT) + " x"}, decode_error),
    ("missing field", {"status": 200, "body": '{"nodes":[],"edges":[],"columns":[]}'}, decode_error),
    ("null field", {"status": 200, "body": '{"nodes":[],"edges":[],"columns":null,"records":[]}'}, decode_error),
    ("a million nested arrays", {"status": 200, "body": "[" * 1_000_000}, decode_error),
    ("204 without body", {"status": 204}, decode_error),
]


@pytest.mark.parametrize("name, answer, expected", QUERY_CASES, ids=[c[0] for c in QUERY_CASES])
def test_query_answers(server, client, name, answer, expected):
    server.answer(answer)
    if expected is None:
        result = client.query("MATCH (n) RETURN n")
        assert result.columns == ["n", "x"]
        assert result.records == [[{"id": "1"}, 18446744073709551616.0], [None, [1, "two"]]]
        assert [n["id"] for n in result.nodes] == ["1"]
        return
    text = expected(query_url(server)) if callable(expected) else expected
    with pytest.raises(RuntimeError) as info:
        client.query("RETURN 1")
    assert str(info.value) == text


def status_body(**fields):
    body = {"status": "healthy", "version": "1.2.3", "storage": {"nodes": 3, "edges": 4}}
    body.update(fields)
    return json.dumps(body)


STATUS_CASES = [
    ("503", {"status": 503, "body": "down"}, "Connection error: Status endpoint returned 503 Service Unavailable"),
    ("404", {"status": 404}, "Connection error: Status endpoint returned 404 Not Found"),
    ("413", {"status": 413}, "Connection error: Status endpoint returned 413 Payload Too Large"),
    ("418", {"status": 418}, "Connection error: Status endpoint returned 418 I'm a teapot"),
    ("422", {"status": 422}, "Connection error: Status endpoint returned 422 Unprocessable Entity"),
    ("510", {"status": 510}, "Connection error: Status endpoint returned 510 Not Extended"),
    ("599", {"status": 599}, "Connection error: Status endpoint returned 599 <unknown status code>"),
    ("304 not followed", {"status": 304}, "Connection error: Status endpoint returned 304 Not Modified"),
    ("count -1", {"status": 200, "body": status_body(storage={"nodes": -1, "edges": 0})}, decode_error),
    ("count 1.0", {"status": 200, "body": status_body(storage={"nodes": 1.0, "edges": 0})}, decode_error),
    ("no version", {"status": 200, "body": '{"status":"healthy","storage":{"nodes":0,"edges":0}}'}, decode_error),
    ("empty", {"status": 200, "body": ""}, decode_error),
]


@pytest.mark.parametrize("name, answer, expected", STATUS_CASES, ids=[c[0] for c in STATUS_CASES])
@pytest.mark.parametrize("call", ["status", "ping"])
def test_status_answers(server, client, name, answer, expected, call):
    server.answer(answer)
    text = expected(status_url(server)) if callable(expected) else expected
    with pytest.raises(RuntimeError) as info:
        getattr(client, call)()
    assert str(info.value) == text


def test_status_and_ping(server, client):
    server.answer({"status": 200, "body": status_body(storage=[3, 18446744073709551615])})
    status = client.status()
    assert (status.status, status.version, status.nodes, status.edges) == ("healthy", "1.2.3", 3,
                                                                            18446744073709551615)
    server.answer({"status": 200, "body": status_body()})
    assert client.ping() == "PONG"
    server.answer({"status": 200, "body": status_body(status="Healthy")})
    with pytest.raises(RuntimeError) as info:
        client.ping()
    assert str(info.value) == "Connection error: Server unhealthy: Healthy"
    server.answer({"status": 200, "body": status_body(status=" healthy")})
    with pytest.raises(RuntimeError, match="^Connection error: Server unhealthy:  healthy$"):
        client.ping()


# ---- requests ----

def headers_of(entry):
    return sorted((k.lower(), v) for k, v in entry["headers"])


def test_request_bytes_and_headers(server, client):
    text = 'MATCH (n {name: "é"})\n\tRETURN n // \\ \x01\x1f'
    client.query(text)
    client.query_readonly(text)
    client.query(text, "other", params={"b": [1, 2.0, None, True], "a": {"z": "é", "y": -3}})
    client.query(text, params={})
    client.delete_graph("scratch")
    client.status()
    log = server.log()
    assert [e["path"] for e in log] == ["/api/query"] * 5 + ["/api/status"]
    assert [e["method"] for e in log] == ["POST"] * 5 + ["GET"]
    plain = ('{"graph":"default","query":"MATCH (n {name: \\"é\\"})\\n\\tRETURN n // \\\\ '
             '\\u0001\\u001f"}').encode()
    assert log[0]["body"] == plain
    assert log[1]["body"] == plain
    assert log[2]["body"] == (plain.replace(b'"default"', b'"other"')[:-1]
                              + ',"params":{"a":{"y":-3,"z":"é"},"b":[1,2.0,null,true]}}'.encode())
    assert log[3]["body"] == plain[:-1] + b',"params":{}}'
    assert log[4]["body"] == b'{"graph":"scratch","query":"MATCH (n) DELETE n"}'
    host = f"127.0.0.1:{server.port}"
    for entry in log[:5]:
        assert headers_of(entry) == [("accept", "*/*"), ("content-length", str(len(entry["body"]))),
                                     ("content-type", "application/json"), ("host", host)]
    assert headers_of(log[5]) == [("accept", "*/*"), ("host", host)]
    assert log[5]["body"] == b""


def test_large_request_sends_no_expect(server, client):
    client.query("RETURN '" + "x" * 2_000_000 + "'")
    [entry] = server.log()
    assert "expect" not in dict(headers_of(entry))


def test_base_url_path_is_kept(server):
    client = tavrisk.TavriskClient.connect(server.url + "/db//")
    client.query("RETURN 1")
    client.ping()
    assert [e["path"] for e in server.log()] == ["/db/api/query", "/db/api/status"]


@pytest.mark.parametrize(
    "params, error, message",
    [
        ({"x": float("nan")}, ValueError, "argument 'params': parameter 'x' holds a float that is not finite"),
        ({"y": [1.0, float("inf")]}, ValueError, "argument 'params': parameter 'y' holds a float that is not finite"),
        ({"z": {"k": -float("inf")}}, ValueError, "argument 'params': parameter 'z' holds a float that is not finite"),
        ({"w": object()}, TypeError, "argument 'params': parameter 'w' has a value of type 'object'"),
        ([1], TypeError, "argument 'params': expected dict or None"),
    ],
)
def test_params_without_json_form_fail_before_any_request(server, client, params, error, message):
    with pytest.raises(error) as info:
        client.query("RETURN $x", params=params)
    assert str(info.value).startswith(message)
    assert server.log() == []


def test_sequential_requests_share_one_connection(server, client):
    for _ in range(5):
        client.query("RETURN 1")
    client.status()
    assert len({e["port"] for e in server.log()}) == 1


# ---- redirects ----

@pytest.mark.parametrize("hops", [1, 10])
def test_redirect_chains_are_followed(server, hops):
    client = tavrisk.TavriskClient.connect(f"{server.url}/hop/{hops}")
    assert client.query("RETURN 1").columns == []
    assert client.ping() == "PONG"
    log = server.log()
    assert [e["method"] for e in log] == ["POST"] * (hops + 1) + ["GET"] * (hops + 1)
    assert log[hops]["path"] == "/hop/0/api/query"
    assert log[hops]["body"] == b'{"graph":"default","query":"RETURN 1"}'


def test_eleventh_redirect_fails(server):
    client = tavrisk.TavriskClient.connect(f"{server.url}/hop/11")
    with pytest.raises(RuntimeError) as info:
        client.query("RETURN 1")
    assert str(info.value) == f"HTTP error: error following redirect for url ({server.url}/hop/1/api/query)"
    with pytest.raises(RuntimeError) as info:
        client.status()
    assert str(info.value) == f"HTTP error: error following redirect for url ({server.url}/hop/1/api/status)"


def test_query_is_not_redirected_to_another_host(server, client):
    other = f"http://localhost:{server.port}/api/query"
    server.answer({"status": 307, "headers": {"Location": other}})
    with pytest.raises(RuntimeError) as info:
        client.query("CREATE (n)")
    assert str(info.value) == f"HTTP error: error following redirect for url ({query_url(server)})"
    assert len(server.log()) == 1


def test_status_may_change_host_but_credentials_stay(server):
    client = tavrisk.TavriskClient.connect(f"http://user:secret@127.0.0.1:{server.port}")
    server.answer({"status": 302, "headers": {"Location": f"http://localhost:{server.port}/api/status"}})
    assert client.ping() == "PONG"
    first, second = server.log()
    assert dict(headers_of(first))["authorization"] == "Basic " + base64.b64encode(b"user:secret").decode()
    assert "authorization" not in dict(headers_of(second))
    assert dict(headers_of(second))["host"] == f"localhost:{server.port}"


def test_303_turns_the_query_into_a_get(server, client):
    server.answer({"status": 303, "headers": {"Location": "/elsewhere"}})
    client.query("RETURN 1")
    first, second = server.log()
    assert (first["method"], second["method"], second["path"], second["body"]) == ("POST", "GET", "/elsewhere", b"")


def test_no_password_in_error_texts(server):
    client = tavrisk.TavriskClient.connect(f"http://user:secret@127.0.0.1:{server.port}/")
    for answer in ({"status": 200, "body": "x"}, {"status": 307, "headers": {"Location": "http://localhost:1/"}}):
        server.answer(answer)
        with pytest.raises(RuntimeError) as info:
            client.query("RETURN 1")
        assert "secret" not in str(info.value) and "user" not in str(info.value)
        assert f"(http://127.0.0.1:{server.port}/api/query)" in str(info.value)


# ---- proxies ----

def test_proxies_from_the_environment(server, monkeypatch):
    for name in ("no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"):
        monkeypatch.delenv(name, raising=False)
    # Upper-case HTTP_PROXY is ignored: under CGI hosting a request's Proxy
    # header arrives as HTTP_PROXY.
    monkeypatch.setenv("HTTP_PROXY", f"http://127.0.0.1:{closed_port()}")
    monkeypatch.delenv("http_proxy", raising=False)
    client = tavrisk.TavriskClient.connect(server.url)
    assert client.query("RETURN 1").columns == []
    assert [e["path"] for e in server.log()] == ["/api/query"]
    # Lower-case http_proxy is used: the scripted server serves as the proxy.
    monkeypatch.setenv("http_proxy", server.url)
    target = f"http://127.0.0.1:{closed_port()}"
    assert tavrisk.TavriskClient.connect(target).query("RETURN 1").columns == []
    assert [e["path"] for e in server.log()] == [target + "/api/query"]


# ---- transport failures ----

def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_closed_port():
    port = closed_port()
    client = tavrisk.TavriskClient.connect(f"http://127.0.0.1:{port}")
    for call, path in ((client.query, "query"), (client.status, "status"), (client.ping, "status"),
                       (client.delete_graph, "query")):
        with pytest.raises(RuntimeError) as info:
            call("RETURN 1") if call == client.query else call()
        assert str(info.value) == f"HTTP error: error sending request for url (http://127.0.0.1:{port}/api/{path})"


@pytest.mark.parametrize("url, text", [
    ("", "HTTP error: builder error"),
    ("///", "HTTP error: builder error"),
    ("127.0.0.1:1", "HTTP error: builder error"),
    ("ftp://127.0.0.1:1", "HTTP error: builder error for url (ftp://127.0.0.1:1/api/query)"),
    ("HTTP://User:pw@LOCALHOST:80", None),
])
def test_bad_urls(url, text):
    client = tavrisk.TavriskClient.connect(url)
    with pytest.raises(RuntimeError) as info:
        client.query("RETURN 1")
    if text is None:
        # Lower-case scheme and host, no default port, no credentials.
        assert str(info.value) == "HTTP error: error sending request for url (http://localhost/api/query)"
    else:
        assert str(info.value) == text


@pytest.mark.parametrize("status, expected", [
    (200, "HTTP error: answer larger than 256 MiB for url ({url})"),
    (500, "Query error: answer larger than 256 MiB"),
])
def test_answers_over_the_cap(server, client, status, expected):
    # 256 MiB is the cap; the answer declares nothing and runs past it.
    server.answer({"status": status, "stream": (256 << 20) + (1 << 20)})
    with pytest.raises(RuntimeError) as info:
        client.query("RETURN 1")
    assert str(info.value) == expected.format(url=query_url(server))


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    if not shutil.which("openssl"):
        pytest.skip("openssl is not installed")
    folder = tmp_path_factory.mktemp("tls")
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key),
                    "-out", str(cert)], check=True, capture_output=True)
    return str(cert), str(key)


def test_self_signed_https_is_refused(certificate):
    process, port = spawn("--tls", *certificate)
    try:
        client = tavrisk.TavriskClient.connect(f"https://127.0.0.1:{port}")
        with pytest.raises(RuntimeError) as info:
            client.query("RETURN 1")
        assert str(info.value) == f"HTTP error: error sending request for url (https://127.0.0.1:{port}/api/query)"
        with pytest.raises(RuntimeError, match="error sending request"):
            client.ping()
    finally:
        process.kill()
        process.wait()


# ---- threads ----

def test_server_thread_in_the_same_process():
    server = remote_server.start()
    try:
        client = tavrisk.TavriskClient.connect(f"http://127.0.0.1:{server.port}")
        assert client.ping() == "PONG"
        assert client.query("RETURN 1").records == []
    finally:
        server.shutdown()
        server.server_close()


def test_many_threads_one_client(server, client):
    failures = []

    def work():
        try:
            for _ in range(20):
                assert client.query("RETURN 1").columns == []
                assert client.ping() == "PONG"
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert len(server.log()) == 160
