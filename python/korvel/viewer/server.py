"""The viewer's HTTP server: the page, its assets and the API, on the
loopback address only.

Every request must carry the server's token (the query parameter `token`
or the header X-Korvel-Token) and a Host header that names the loopback
address and the server's port; anything else is refused before it is read.
Requests name analyses and signals, never paths. An error is an answer (a
JSON object {"error": text}); the server goes on.

    GET /                 the page (index.html)
    GET /static/NAME      the page's scripts and styles, uPlot's among them
    GET /api/analyses     {path, folder, analyses: [{index, name, type,
                          description, file}], prefixable}: the analyses of
                          PATH, and which units take an SI prefix (a regular
                          expression, korvel/units.py)
    GET /api/refresh?analysis=A
                          {new, complete, npoints, line}: reads what the
                          file's writer appended since (korvel view --follow)
    GET /api/signals?analysis=A
                          header, sweep, signals (with struct members) and,
                          for a non-swept analysis, its values as rows
    GET /api/trace?analysis=A&traces=JSON&x0=&x1=&columns=N
                          little-endian float64: the x of every point or
                          column, then per trace its values (exact) or its
                          minimum and maximum per column (envelope);
                          X-Korvel-Mode, -Points, -Total, -First, -Stop say which;
                          for a large trace whose overview is being built,
                          mode "preview": points spread over the sweep, exact,
                          and X-Korvel-Progress (0..1) how far the build is
    GET /api/values?analysis=A&traces=JSON&x=X[&run=R]
                          the exact values at the sweep point nearest X
                          (over runs: the band's low and high there, and
                          run R's values)
    GET /api/measure?analysis=A&traces=JSON&a=XA&b=XB[&run=R]
                          rise_time and overshoot of every trace and the
                          delay from the first to the second between the
                          cursors (measures.py); over runs, of run R
  Over a set of runs (runset.py) the one analysis is "runs", and:
    GET /api/runs         {count, parameters, runs: [{index, path,
                          parameters}], skipped, spread}
    GET /api/trace?...&lines=JSON
                          the x, then per trace the band's minimum and
                          maximum, then per trace and per run of `lines`
                          (a JSON list of run indices) its minimum and
                          maximum: X-Korvel-Mode "exact" (minimum and
                          maximum the same) or "envelope", X-Korvel-Runs
    GET /api/histogram?signal=S&x=X[&part=P][&bins=N]
                          the histogram over the runs of S at the sweep
                          point nearest X

`traces` is a JSON list of {"signal": NAME, "member": [NAME...], "part":
"db"|"phase"}; member and part may be left out.
"""

import collections
import email.utils
import hmac
import http.server
import io
import json
import math
import os
import secrets
import signal
import socket
import sys
import threading
import time
import urllib.parse

import korvel
from korvel import units

from . import data, measures, pyramid, runset

STATIC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
TOKEN_HEADER = "X-Korvel-Token"
_TOKEN_KEY = TOKEN_HEADER.lower()
_CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                  ".css": "text/css; charset=utf-8", ".png": "image/png"}
# The page loads nothing from anywhere else and runs no inline script.
_CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'")
# What every answer says besides its type and length.
_COMMON_HEADERS = ("Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                   f"Referrer-Policy: no-referrer\r\nContent-Security-Policy: {_CSP}\r\n")
# A request line or header line is at most this long, and a request has at
# most this many headers (http.server's own bounds).
_MAX_LINE = 65536
_MAX_HEADERS = 100
# An answer up to this long leaves in one system call with its head; a
# longer one follows the head in a write of its own.
_ONE_WRITE = 1 << 20
# A connection has this long (seconds) to send a request's whole head, from
# the moment the server waits for it: a keep-alive connection that sends
# nothing more is closed after as long, and so is one that sends half a
# request and waits (a thread and a descriptor each, held forever without).
HEAD_TIMEOUT = 5.0
# One write of an answer to a client that does not read it gives up after this.
SEND_TIMEOUT = 30.0
# At most this many connections at once, fewer when the descriptors the
# process may open are few (each connection is one); at the cap the one idle
# longest is closed for a new one. A browser opens six to a server.
MAX_CONNECTIONS = 64
# Descriptors kept free for the files read and the server's own.
_SPARE_DESCRIPTORS = 64


class Refused(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class ViewerServer(http.server.ThreadingHTTPServer):
    """Serves `results` (a data.Results) on 127.0.0.1:port (0: any free port).

    Each connection is served by a thread of its own, at most
    `max_connections` at once (by default MAX_CONNECTIONS, or fewer under a
    low limit of open files); a new one beyond them closes the connection
    that has waited longest for a request, or, when every one is being
    answered, is closed itself. `head_timeout` is HEAD_TIMEOUT."""

    daemon_threads = True
    allow_reuse_address = True
    # Connections accepted by the kernel before the server takes them.
    request_queue_size = 64

    def __init__(self, results, port=0, token=None, max_connections=None, head_timeout=HEAD_TIMEOUT,
                 follow=False):
        self.results = results
        # Whether the page polls /api/refresh and redraws as the file grows.
        self.follow = bool(follow)
        self.token = token or secrets.token_urlsafe(32)
        self.static = _static_files()
        self.max_connections = max_connections or _connection_cap()
        self.head_timeout = head_timeout
        # socket -> whether it waits for a request (idle), in the order they
        # began to wait: the first idle one is the one idle longest.
        self._connections = collections.OrderedDict()
        self._connections_lock = threading.Lock()
        super().__init__(("127.0.0.1", port), Handler)
        self.port = self.server_address[1]
        self.allowed_hosts = {f"127.0.0.1:{self.port}", f"localhost:{self.port}", f"[::1]:{self.port}"}

    def process_request(self, request, client_address):
        with self._connections_lock:
            if len(self._connections) >= self.max_connections:
                idle = next((sock for sock, waits in self._connections.items() if waits), None)
                if idle is None:
                    self.shutdown_request(request)
                    return
                self._close_connection(idle)
            self._connections[request] = True
        try:
            super().process_request(request, client_address)
        except Exception:  # no thread: the connection is not served
            with self._connections_lock:
                self._connections.pop(request, None)
            self.shutdown_request(request)

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            with self._connections_lock:
                self._connections.pop(request, None)

    def connection_waits(self, sock, waits):
        """A handler's connection begins (True) or ends (False) waiting for a
        request; False when the server has closed it meanwhile."""
        with self._connections_lock:
            if sock not in self._connections:
                return False
            self._connections[sock] = waits
            if waits:
                self._connections.move_to_end(sock)
            return True

    def _close_connection(self, sock):
        # Its thread's read returns at once; the thread closes the socket.
        self._connections.pop(sock, None)
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def connections(self):
        """(open, idle): the connections served now, and those waiting for a request."""
        with self._connections_lock:
            return len(self._connections), sum(1 for waits in self._connections.values() if waits)

    def server_close(self):
        # The threads are joined on close: the connections are ended first.
        with self._connections_lock:
            for sock in list(self._connections):
                self._close_connection(sock)
        super().server_close()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/?token={self.token}"

    def start(self):
        """Serves in a thread of its own (tests, the demo); returns the thread."""
        thread = threading.Thread(target=self.serve_forever, name="korvel-view", daemon=True)
        thread.start()
        return thread


def _connection_cap():
    """MAX_CONNECTIONS, or half the descriptors left under the process's
    limit of open files when that is lower."""
    try:
        import resource

        soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    except (ImportError, OSError, ValueError):
        return MAX_CONNECTIONS
    if soft == resource.RLIM_INFINITY or soft < 0:
        return MAX_CONNECTIONS
    return max(4, min(MAX_CONNECTIONS, (soft - _SPARE_DESCRIPTORS) // 2))


class _HeadReader(io.RawIOBase):
    """A connection's bytes, read by its handler until the head's deadline:
    every read waits only for what is left of it."""

    def __init__(self, handler):
        super().__init__()
        self.handler = handler

    def readable(self):
        return True

    def readinto(self, buffer):
        left = self.handler.deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no whole request in time")
        self.handler.connection.settimeout(left)
        return self.handler.connection.recv_into(buffer)


def _static_files():
    """name -> path of the files the page may load: only these are served."""
    files = {}
    if os.path.isdir(STATIC_DIR):
        for name in os.listdir(STATIC_DIR):
            full = os.path.join(STATIC_DIR, name)
            if os.path.isfile(full) and os.path.splitext(name)[1] in _CONTENT_TYPES:
                files[name] = full
    return files


class Handler(http.server.BaseHTTPRequestHandler):
    """One connection's requests, answered one after the other.

    The request line and headers are read here, not by the base class: its
    header parser (the email package's) cost some 40 us a request, two
    thirds of what computing a whole answer costs. The bounds are the base class's (lines of 64 KB, 100
    headers); a header is found by its lower-case name in `headers` (a
    dict), and a repeated one holds its values joined by ", " (so a second
    Host or token can only be refused). A request with a body is answered
    and its connection closed: no request here has one, and what follows it
    could not be trusted to start a request.
    """

    protocol_version = "HTTP/1.1"
    server_version = "korvel-view"
    sys_version = ""
    # An answer leaves in one write, but a long one in two: without
    # TCP_NODELAY the second waits for the client's delayed ACK of the
    # first (some 40 ms).
    disable_nagle_algorithm = True

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    # -- reading ----------------------------------------------------------------

    def setup(self):
        super().setup()
        self.deadline = math.inf
        self.rfile = io.BufferedReader(_HeadReader(self), 1 << 16)

    def handle_one_request(self):
        self.close_connection = True
        try:
            self.deadline = time.monotonic() + self.server.head_timeout
            if not self.server.connection_waits(self.connection, True):
                return
            line = self.rfile.readline(_MAX_LINE + 1)
            if not line:
                return
            self.raw_requestline = line
            head = self._read_request(line)
            # Answered from here on: not closed for a newer connection.
            self.deadline = math.inf
            if not self.server.connection_waits(self.connection, False) or not head:
                self.close_connection = True
                return
            method = getattr(self, "do_" + self.command, None)
            if method is None:
                return self.send_error(501, f"Unsupported method ({self.command!r})")
            method()
        except OSError:  # a timeout, a reset, a connection the server closed
            self.close_connection = True

    def _read_request(self, line):
        """command, path, request_version and headers of the request whose
        first line is `line`; False when it was refused (and answered)."""
        self.command, self.path, self.headers = "", "", {}
        self.request_version = "HTTP/1.0"  # what an error answer says it speaks
        self.requestline = str(line, "iso-8859-1").rstrip("\r\n")
        if len(line) > _MAX_LINE:
            self.requestline = ""
            self.send_error(414)
            return False
        words = self.requestline.split()
        if len(words) != 3:
            self.send_error(400, f"Bad request syntax ({self.requestline!r})")
            return False
        command, path, version = words
        number = version[5:].split(".") if version.startswith("HTTP/") else []
        # ASCII digits only: "²" is a digit to str.isdigit, not to int.
        if len(number) != 2 or not all(n.isascii() and n.isdigit() and len(n) <= 10 for n in number):
            self.send_error(400, f"Bad request version ({version!r})")
            return False
        number = (int(number[0]), int(number[1]))
        if number >= (2, 0) or number < (1, 0):
            self.send_error(505, f"Invalid HTTP version ({version})")
            return False
        self.command, self.request_version = command, version
        # As the base class: a path of "//host/..." is no URL of another host.
        self.path = "/" + path.lstrip("/") if path.startswith("//") else path
        headers = {}
        for _ in range(_MAX_HEADERS + 1):
            raw = self.rfile.readline(_MAX_LINE + 1)
            if len(raw) > _MAX_LINE:
                self.send_error(431, "Line too long")
                return False
            if raw in (b"\r\n", b"\n", b""):
                break
            name, colon, value = raw.partition(b":")
            # No name, a space before the colon, or a line folded onto the
            # one before (it starts with a space) are refused, as HTTP/1.1
            # asks of a server.
            if not colon or not name or name != name.strip():
                self.send_error(400, "Bad header line")
                return False
            key = name.decode("iso-8859-1").lower()
            value = value.strip(b" \t\r\n").decode("iso-8859-1")
            headers[key] = headers[key] + ", " + value if key in headers else value
        else:
            self.send_error(431, "Too many headers")
            return False
        self.headers = headers
        connection = headers.get("connection", "").lower()
        self.close_connection = connection == "close" or (number < (1, 1) and connection != "keep-alive")
        if "transfer-encoding" in headers or headers.get("content-length", "0").strip() not in ("", "0"):
            self.close_connection = True
        return True

    # -- dispatch ---------------------------------------------------------------

    def do_GET(self):  # noqa: N802 - the base class's name
        try:
            path, query = _target(self.path)
            self._check(query)
            route = _ROUTES.get(path)
            if route is None and path.startswith("/static/"):
                return self._static(path[len("/static/"):])
            if route is None:
                raise Refused(404, f"no such page: {path}")
            route(self, query)
        except Refused as e:
            self._json({"error": str(e)}, e.status)
        except pyramid.Building as e:
            self._json({"error": str(e), "progress": e.progress}, 409)
        except data.NotFound as e:
            self._json({"error": str(e)}, 404)
        except data.BadRequest as e:
            self._json({"error": str(e)}, 400)
        except korvel.Error as e:
            self._json({"error": str(e)}, 422)
        except (BrokenPipeError, ConnectionResetError):
            pass
        except Exception as e:  # any other fault is this request's, never the server's end
            self._json({"error": f"{type(e).__name__}: {e}"}, 500)

    def _refuse_method(self):
        self._json({"error": f"method {self.command} not allowed"}, 405)

    do_POST = do_PUT = do_DELETE = do_PATCH = _refuse_method

    def _check(self, query):
        host = self.headers.get("host", "").lower()
        if host not in self.server.allowed_hosts:
            raise Refused(403, "refused: the Host header must name the loopback address and this port")
        given = self.headers.get(_TOKEN_KEY) or (query.get("token") or [""])[0]
        if not hmac.compare_digest(given.encode("utf-8", "replace"), self.server.token.encode()):
            raise Refused(403, "refused: a missing or wrong token (use the URL that korvel view printed)")

    # -- answers ----------------------------------------------------------------

    def _send(self, status, body, content_type, headers=()):
        head = [f"HTTP/1.1 {status} {self.responses[status][0]}\r\nServer: {self.server_version}\r\n"
                f"Date: {_http_date()}\r\nContent-Type: {content_type}\r\nContent-Length: {len(body)}\r\n",
                _COMMON_HEADERS]
        head.extend(f"{name}: {value}\r\n" for name, value in headers)
        if self.close_connection:
            head.append("Connection: close\r\n")
        head.append("\r\n")
        head = "".join(head).encode("iso-8859-1")
        self.connection.settimeout(SEND_TIMEOUT)
        if len(body) > _ONE_WRITE:
            self.wfile.write(head)
            self.wfile.write(body)
        elif hasattr(self.connection, "sendmsg"):
            # One system call gathers both: the body is not copied.
            sent = self.connection.sendmsg([head, body])
            if sent < len(head) + len(body):
                self.wfile.write((head + body)[sent:])
        else:
            self.wfile.write(head + body)

    def _json(self, obj, status=200):
        body = json.dumps(obj, allow_nan=False, separators=(",", ":")).encode()
        self._send(status, body, "application/json")

    def _static(self, name):
        path = self.server.static.get(name)
        if path is None:
            raise Refused(404, f"no such file: {name}")
        with open(path, "rb") as f:
            body = f.read()
        self._send(200, body, _CONTENT_TYPES[os.path.splitext(name)[1]])

    # -- routes -----------------------------------------------------------------

    def page(self, query):
        path = self.server.static.get("index.html")
        if path is None:
            raise Refused(404, "the page is not installed")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self._send(200, text.replace("{{TOKEN}}", self.server.token).encode(), _CONTENT_TYPES[".html"])

    def analyses(self, query):
        results = self.server.results
        runs = isinstance(results, runset.RunSet)
        self._json({"path": os.path.basename(os.path.normpath(results.path)) or results.path,
                    "folder": not runs and os.path.isdir(results.path), "analyses": results.listing(),
                    "prefixable": units.PREFIXABLE, "runs": results.n if runs else None,
                    "follow": self.server.follow and not runs})

    def signals(self, query):
        self._json(self.server.results.describe(_one(query, "analysis")))

    def refresh(self, query):
        results = self.server.results
        if isinstance(results, runset.RunSet):
            raise Refused(404, "runs are not followed")
        self._json(results.refresh(_one(query, "analysis")))

    def _runs(self):
        results = self.server.results
        if not isinstance(results, runset.RunSet):
            raise Refused(404, "this server shows one file, not runs")
        return results

    def trace(self, query):
        analysis, traces = _one(query, "analysis"), _traces(query)
        x0, x1, columns = _float(query, "x0"), _float(query, "x1"), _int(query, "columns", 1000)
        if isinstance(self.server.results, runset.RunSet):
            self.server.results._check_analysis(analysis)
            lines = _runs_list(query)
            body, exact, points, first, stop = self.server.results.band(traces, lines, x0, x1, columns)
            self._send(200, body, "application/octet-stream", [
                ("X-Korvel-Mode", "exact" if exact else "envelope"), ("X-Korvel-Points", points),
                ("X-Korvel-Total", len(self.server.results.sweep)), ("X-Korvel-First", first),
                ("X-Korvel-Stop", stop), ("X-Korvel-Runs", ",".join(str(r) for r in lines))])
            return
        try:
            body, exact, points, total, first, stop = self.server.results.answer(analysis, traces, x0, x1, columns)
        except pyramid.Building:
            body, points, total, progress = self.server.results.preview(analysis, traces)
            self._send(200, body, "application/octet-stream", [
                ("X-Korvel-Mode", "preview"), ("X-Korvel-Points", points), ("X-Korvel-Total", total),
                ("X-Korvel-First", 0), ("X-Korvel-Stop", total), ("X-Korvel-Progress", f"{progress:.4f}")])
            return
        self._send(200, body, "application/octet-stream", [
            ("X-Korvel-Mode", "exact" if exact else "envelope"), ("X-Korvel-Points", points),
            ("X-Korvel-Total", total), ("X-Korvel-First", first), ("X-Korvel-Stop", stop)])

    def values(self, query):
        x = _float(query, "x")
        if x is None:
            raise data.BadRequest("x is needed")
        if isinstance(self.server.results, runset.RunSet):
            run = _int(query, "run", None, least=0)
            return self._json(self.server.results.values_at(_one(query, "analysis"), _traces(query), x, run))
        self._json(self.server.results.values_at(_one(query, "analysis"), _traces(query), x))

    def measure(self, query):
        a, b = _float(query, "a"), _float(query, "b")
        if a is None or b is None:
            raise data.BadRequest("a and b (the cursors) are needed")
        analysis, traces = _one(query, "analysis"), _traces(query)
        if not traces:
            raise data.BadRequest("no trace asked for")
        results = self.server.results
        if isinstance(results, runset.RunSet):
            results._check_analysis(analysis)
            run = _int(query, "run", None, least=0)
            if run is None:
                raise data.BadRequest("pick a run: the measurements are of one run")
            got = results.values_at(analysis, traces, a, run)  # checks the run and the traces
            sigs = [results.signal(t.get("signal"), t.get("member") or (), t.get("part")) for t in traces]
            values = [results.line(s, (t.get("signal"), t.get("part") if t.get("part") is not None or
                                       not results._complex(t.get("signal")) else "db"), run).values
                      for s, t in zip(sigs, traces)]
            out = measures.between(results.sweep.values, values, a, b, results.first.units_of_sweep or "")
            out["run"] = got["run"]
            return self._json(out)
        got = [results.trace(analysis, t.get("signal"), t.get("member") or (), t.get("part")) for t in traces]
        op = got[0][0]
        if op.big is not None:
            raise data.BadRequest(f"the measurements are not made on traces of {op.big.n} points")
        out = measures.between(op.sweep.values, [t.values for _, t in got], a, b, op.units_of_sweep or "")
        self._json(out)

    def runs(self, query):
        self._json(self._runs().runs())

    def histogram(self, query):
        x = _float(query, "x")
        if x is None:
            raise data.BadRequest("x is needed")
        part = (query.get("part") or [None])[0] or None
        self._json(self._runs().histogram(_one(query, "signal"), part, x, _int(query, "bins", 20)))


_ROUTES = {"/": Handler.page, "/index.html": Handler.page, "/api/analyses": Handler.analyses,
           "/api/signals": Handler.signals, "/api/trace": Handler.trace, "/api/values": Handler.values,
           "/api/measure": Handler.measure, "/api/runs": Handler.runs, "/api/histogram": Handler.histogram,
           "/api/refresh": Handler.refresh}


def _target(target):
    """(path, {name: [values]}) of a request's target, as urlsplit and
    parse_qs(keep_blank_values=True) give them. The target a page sends
    ("/path?query") is split here directly: urlsplit and parse_qs took a
    tenth of a small answer's time."""
    if not target.startswith("/") or target.startswith("//") or "#" in target:
        url = urllib.parse.urlsplit(target)
        return url.path, urllib.parse.parse_qs(url.query, keep_blank_values=True)
    path, _, rest = target.partition("?")
    query = {}
    for field in rest.split("&"):
        if not field:
            continue
        name, _, value = field.partition("=")
        if "%" in name or "+" in name:
            name = urllib.parse.unquote_plus(name)
        if "%" in value or "+" in value:
            value = urllib.parse.unquote_plus(value)
        query.setdefault(name, []).append(value)
    return path, query


def _one(query, name):
    values = query.get(name)
    if not values:
        raise data.BadRequest(f"{name} is needed")
    return values[0]


def _float(query, name):
    values = query.get(name)
    if not values or values[0] == "":
        return None
    try:
        value = float(values[0])
    except ValueError:
        raise data.BadRequest(f"{name} must be a number") from None
    if not math.isfinite(value):
        raise data.BadRequest(f"{name} must be finite")
    return value


def _int(query, name, default, least=1):
    values = query.get(name)
    if not values or values[0] == "":
        return default
    try:
        value = int(values[0])
    except ValueError:
        raise data.BadRequest(f"{name} must be an integer") from None
    if value < least:
        raise data.BadRequest(f"{name} must be at least {least}")
    return value


def _runs_list(query):
    """The run indices of `lines` (a JSON list), none when left out."""
    values = query.get("lines")
    if not values or values[0] == "":
        return []
    try:
        lines = json.loads(values[0])
    except json.JSONDecodeError:
        raise data.BadRequest("lines must be a JSON list of run indices") from None
    if not isinstance(lines, list) or not all(isinstance(r, int) and not isinstance(r, bool) for r in lines):
        raise data.BadRequest("lines must be a JSON list of run indices")
    if len(lines) > runset.MAX_LINES:
        raise data.BadRequest(f"at most {runset.MAX_LINES} runs are drawn as lines")
    return list(dict.fromkeys(lines))


def _traces(query):
    try:
        traces = json.loads(_one(query, "traces"))
    except json.JSONDecodeError:
        raise data.BadRequest("traces must be a JSON list") from None
    if not isinstance(traces, list) or not all(isinstance(t, dict) for t in traces):
        raise data.BadRequest("traces must be a JSON list of objects")
    for t in traces:
        if not isinstance(t.get("member", []), list):
            raise data.BadRequest("a trace's member is a list of names")
    return traces


_date = (0, "")


def _http_date():
    """The Date header's value, formatted once a second."""
    global _date
    now = int(time.time())
    if _date[0] != now:
        _date = (now, email.utils.formatdate(now, usegmt=True))
    return _date[1]


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def serve(path, port=0, open_browser=True, out=sys.stdout, follow=False):
    """`korvel view PATH` (or several paths, a glob, a results directory
    of runs: runset.py): serves until Ctrl-C; returns the exit status."""
    paths = [path] if isinstance(path, (str, os.PathLike)) else list(path)
    try:
        if runset.is_runs_source(paths):
            results = runset.RunSet(paths)
            path = results.path + f" ({results.n} runs" + (f", {len(results.skipped)} skipped)"
                                                           if results.skipped else ")")
        else:
            results = data.Results(paths[0])
            path = paths[0]
    except (korvel.Error, ValueError) as e:  # an index that cannot be read, runs of no one sweep
        text = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        print(f"korvel view: {e.filename}: {text}" if e.filename and e.filename not in text
              else f"korvel view: {text}", file=sys.stderr)
        return 1
    try:
        server = ViewerServer(results, port, follow=follow)
    except OSError as e:
        print(f"korvel view: cannot listen on 127.0.0.1:{port}: {e.strerror or e}", file=sys.stderr)
        return 1
    print(f"korvel view: {path}\n    {server.url}\n(Ctrl-C stops the server)", file=out, flush=True)
    # A SIGTERM (a service manager, kill) stops it as Ctrl-C does.
    signal.signal(signal.SIGTERM, _interrupt)
    if open_browser:
        import webbrowser

        threading.Thread(target=webbrowser.open, args=(server.url,), daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        print("korvel view: stopped", file=out, flush=True)
    finally:
        server.server_close()
    return 0
