"""How korvel view's server reads a request (its own reading, not
http.server's): the request line, the headers and their bounds, repeated
headers, keep-alive, a request with a body, and the target split as urlsplit
and parse_qs split it."""

import json
import random
import socket
import sys
import urllib.parse

import pytest

from korvel.viewer import data, server
from viewer_support import start


@pytest.fixture(scope="module")
def srv(fixtures):
    s = start(fixtures / "simple.psf")
    yield s
    s.shutdown()
    s.server_close()


def _exchange(srv, raw, answers=1):
    """The bytes the server sends for `raw` until it closes the connection
    or `answers` answers have come (each read whole by its Content-Length)."""
    with socket.create_connection(("127.0.0.1", srv.port), timeout=30) as s:
        s.sendall(raw)
        got = b""
        done = 0
        while done < answers:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
            done = _complete(got)
        return got


def _complete(data):
    """How many whole answers `data` holds."""
    count = 0
    while b"\r\n\r\n" in data:
        head, _, rest = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        if len(rest) < length:
            break
        count += 1
        data = rest[length:]
    return count


def _status(answer):
    return int(answer.split(b" ", 2)[1])


def _request(srv, target="/api/analyses", version="HTTP/1.1", headers=None, token=True):
    lines = [f"GET {target} {version}"]
    if headers is None:
        headers = [f"Host: 127.0.0.1:{srv.port}"]
    if token:
        headers = headers + [f"{server.TOKEN_HEADER}: {srv.token}"]
    return ("\r\n".join(lines + headers) + "\r\n\r\n").encode("latin-1")


def test_request_lines_and_headers(srv):
    host = f"Host: 127.0.0.1:{srv.port}"
    cases = [
        # (request bytes, status)
        (_request(srv), 200),
        (_request(srv, headers=[host.replace("Host", "hOsT")]), 200),  # names are case-insensitive
        (_request(srv, headers=[f"Host:127.0.0.1:{srv.port}   "]), 200),  # spaces around a value
        (_request(srv, version="HTTP/1.0"), 200),
        (b"GET /api/analyses\r\n\r\n", 400),  # HTTP/0.9 is not served
        (b"GET /api/analyses HTTP/1.1 extra\r\n\r\n", 400),
        (_request(srv, version="HTTP/2.0"), 505),
        (_request(srv, version="HTTP/1.x"), 400),
        (_request(srv, version="HTTPS/1.1"), 400),
        (_request(srv, version="HTTP/1.\xb2"), 400),  # a digit to str.isdigit, not to int
        (_request(srv, headers=[host, "no colon here"]), 400),
        (_request(srv, headers=[host, "X-A : b"]), 400),  # a space before the colon
        (_request(srv, headers=[host, "X-A: b", " folded"]), 400),  # a line folded onto the one before
        (_request(srv, headers=[host, ": nameless"]), 400),
        (_request(srv, target="/" + "a" * 70000), 414),
        (_request(srv, headers=[host, "X-A: " + "b" * 70000]), 431),
        (_request(srv, headers=[host] + [f"X-{i}: v" for i in range(100)]), 431),
        # A second Host or token, however right the first, is refused.
        (_request(srv, headers=[host, "Host: attacker.example"]), 403),
        (_request(srv, headers=[host, host]), 403),
        (_request(srv, headers=[host, f"{server.TOKEN_HEADER}: wrong"]), 403),
    ]
    for raw, status in cases:
        got = _exchange(srv, raw)
        assert got and _status(got) == status, (raw[:120], got[:300])
    # Only the accepted one lists the analyses; a refusal does not echo the token.
    assert b'"simple.psf"' in _exchange(srv, _request(srv))


def test_mangled_requests_are_answered_or_closed_and_the_server_goes_on(srv, monkeypatch):
    # Bytes of a good request cut, repeated, replaced and moved about: every
    # connection gets an answer with a status line or is closed, never an
    # exception of the handler or a hang, and the server answers a good
    # request after.
    faults = []
    monkeypatch.setattr(srv, "handle_error", lambda request, address: faults.append(sys.exc_info()[1]))
    rng = random.Random(5)
    good = _request(srv, target="/api/signals?analysis=simple.psf")
    specials = [b"\r", b"\n", b"\r\n", b":", b" ", b"\t", b"\x00", b"\xb2", b"%", b"?", b"&", b"=", b"/"]
    for _ in range(300):
        raw = bytearray(good)
        for _ in range(rng.randint(1, 6)):
            at = rng.randrange(len(raw))
            what = rng.randrange(4)
            if what == 0:
                raw[at:at + rng.randint(1, 8)] = rng.choice(specials)
            elif what == 1:
                del raw[at:at + rng.randint(1, 30)]
            elif what == 2:
                raw[at:at] = raw[rng.randrange(len(raw)):][:rng.randint(1, 40)]
            else:
                raw[at] = rng.randrange(256)
        with socket.create_connection(("127.0.0.1", srv.port), timeout=30) as s:
            s.sendall(bytes(raw))
            s.shutdown(socket.SHUT_WR)  # what was cut short stays short
            got = b""
            while chunk := s.recv(65536):
                got += chunk
        assert got == b"" or got.startswith(b"HTTP/1.1 ") and _status(got) in (200, 400, 403, 404, 405, 414, 431,
                                                                              501, 505), (bytes(raw), got[:200])
    assert _status(_exchange(srv, good)) == 200
    assert not faults, faults[:3]


def test_one_connection_serves_requests_in_turn_unless_told_to_close(srv):
    two = _request(srv) + _request(srv, target="/api/signals?analysis=simple.psf")
    got = _exchange(srv, two, answers=2)
    assert _complete(got) == 2 and got.count(b"HTTP/1.1 200 OK") == 2
    assert b'"signals"' in got
    # HTTP/1.0 without keep-alive, and Connection: close, end after one answer.
    for raw in (_request(srv, version="HTTP/1.0") * 2,
                _request(srv, headers=[f"Host: 127.0.0.1:{srv.port}", "Connection: close"]) * 2):
        got = _exchange(srv, raw, answers=2)
        assert _complete(got) == 1 and b"Connection: close" in got


def test_a_request_with_a_body_closes_its_connection(srv):
    # The body is no request of its own: the connection ends after the answer.
    body = _request(srv)
    head = _request(srv, headers=[f"Host: 127.0.0.1:{srv.port}", f"Content-Length: {len(body)}"])
    got = _exchange(srv, head + body, answers=2)
    assert _complete(got) == 1 and _status(got) == 200 and b"Connection: close" in got


def test_answers_carry_their_headers_in_one_head(srv):
    got = _exchange(srv, _request(srv))
    head, _, body = got.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    assert lines[0] == "HTTP/1.1 200 OK"
    headers = dict(line.split(": ", 1) for line in lines[1:])
    assert headers["Content-Type"] == "application/json" and int(headers["Content-Length"]) == len(body)
    assert headers["Cache-Control"] == "no-store" and headers["X-Content-Type-Options"] == "nosniff"
    assert "default-src 'self'" in headers["Content-Security-Policy"] and "Date" in headers
    assert json.loads(body)["analyses"][0]["name"] == "simple.psf"


@pytest.mark.parametrize("target", [
    "/", "/api/trace", "/api/trace?", "/x?a=1&&b=&c&=d", "/x?a=1&a=2&a=", "/x?f=a+b%20c%2B", "/x?%41%3D=%42%26",
    "/x?a=%E2%82%AC&b=%ff&c=%zz&d=%2", "/x?a==b=c", "/x?;a=1;b=2", "/x?+=+", "/a%20b/c?x", "/x?a=1#frag",
    "/x#f?a=1", "//evil/x?a=1", "http://127.0.0.1:1/x?a=1", "*", "/api/trace?analysis=a&traces=%5B%7B%22signal%22"
    "%3A+%22v%22%7D%5D&columns=3000&token=abc",
])
def test_the_target_is_split_as_urlsplit_and_parse_qs_split_it(target):
    url = urllib.parse.urlsplit(target)
    assert server._target(target) == (url.path, urllib.parse.parse_qs(url.query, keep_blank_values=True))


# The server of the lock-out test: in a process of its own under a low limit
# of open files, printing its port and token. Its heads may take as long as
# they like: the cap on connections alone keeps the user's request served
# (and nothing depends on how fast the machine is).
_LIMITED_SERVER = """
import resource, sys
resource.setrlimit(resource.RLIMIT_NOFILE, (128, 128))
from korvel.viewer import data, server
srv = server.ViewerServer(data.Results(sys.argv[1]), head_timeout=3600)
print(srv.port, srv.token, srv.max_connections, flush=True)
srv.serve_forever()
"""


def _user_request(port, token):
    """The page's own request, as its user makes it: (status, body)."""
    import http.client

    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        conn.request("GET", "/api/analyses", headers={server.TOKEN_HEADER: token})
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


def test_idle_connections_cannot_lock_the_user_out(fixtures):
    # More half-sent requests than the server has descriptors for: before,
    # each held a thread and a descriptor forever, and the user's own request
    # was never taken. Now the ones idle longest are closed for new ones.
    import os
    import subprocess

    child = subprocess.Popen([sys.executable, "-c", _LIMITED_SERVER, str(fixtures / "simple.psf")],
                             stdout=subprocess.PIPE, env=dict(os.environ))
    idle = []
    try:
        port, token, cap = child.stdout.readline().split()
        port, cap = int(port), int(cap)
        assert 4 <= cap < 128
        for _ in range(300):
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            s.sendall(f"GET /api/analyses HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
            idle.append(s)
        status, body = _user_request(port, token.decode())
        assert status == 200 and b"simple.psf" in body
        # The first ones were closed by the server for newer ones (a read ends, no answer).
        idle[0].settimeout(120)
        assert idle[0].recv(1) == b""
    finally:
        for s in idle:
            s.close()
        child.kill()
        child.wait()


def test_a_half_sent_request_and_an_idle_connection_are_closed(fixtures):
    srv = server.ViewerServer(data.Results(str(fixtures / "simple.psf")), head_timeout=0.2)
    srv.start()
    try:
        for raw in [b"", b"GET /api/analyses HTTP/1.1\r\nHost: 127.0.0.1"]:
            with socket.create_connection(("127.0.0.1", srv.port), timeout=120) as s:
                s.sendall(raw)
                assert s.recv(65536) == b""  # closed, nothing answered
        # A connection that trickles its head a byte at a time is closed too:
        # the deadline is the whole head's, not each read's.
        import time

        with socket.create_connection(("127.0.0.1", srv.port), timeout=120) as s:
            s.sendall(b"GET /api/analyses HTTP/1.1\r\nX-Pad: ")
            end = time.monotonic() + 120
            while not _closed_now(s):
                assert time.monotonic() < end, "a trickled head kept its connection"
                try:
                    s.sendall(b"a")
                except OSError:
                    break
                time.sleep(0.01)
    finally:
        srv.shutdown()
        srv.server_close()
    # And one that asks in time is answered, on a connection that stays (a
    # server whose heads may take long: the test's own pace does not count).
    srv = server.ViewerServer(data.Results(str(fixtures / "simple.psf")), head_timeout=3600)
    srv.start()
    try:
        with socket.create_connection(("127.0.0.1", srv.port), timeout=120) as s:
            s.sendall(_request(srv) * 2)
            got = b""
            while _complete(got) < 2:
                chunk = s.recv(65536)
                assert chunk
                got += chunk
    finally:
        srv.shutdown()
        srv.server_close()


def _closed_now(s):
    """Whether the peer has closed `s` (a read would end), without waiting."""
    import select

    readable, _, _ = select.select([s], [], [], 0)
    if not readable:
        return False
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def test_at_the_cap_the_connection_idle_longest_is_closed(fixtures):
    srv = server.ViewerServer(data.Results(str(fixtures / "simple.psf")), max_connections=4, head_timeout=3600)
    srv.start()
    conns = []
    try:
        for _ in range(4):
            conns.append(socket.create_connection(("127.0.0.1", srv.port), timeout=120))
        _wait_for(lambda: srv.connections() == (4, 4))
        fifth = socket.create_connection(("127.0.0.1", srv.port), timeout=120)
        conns.append(fifth)
        assert conns[0].recv(1) == b""  # the oldest idle one
        fifth.sendall(_request(srv))
        got = b""
        while _complete(got) < 1:
            chunk = fifth.recv(65536)
            assert chunk
            got += chunk
        assert _status(got) == 200
        assert not _closed_now(conns[1])
    finally:
        for s in conns:
            s.close()
        srv.shutdown()
        srv.server_close()


def _wait_for(condition, bound=120.0):
    """Waits until condition() holds (a bound against a hang, not a measure)."""
    import time

    end = time.monotonic() + bound
    while not condition():
        assert time.monotonic() < end, "the condition never held"
        time.sleep(0.01)
