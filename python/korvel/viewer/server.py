"""The viewer's HTTP server: the page, its assets and the API, on the
loopback address only.

Every request must carry the server's token (the query parameter `token`
or the header X-Korvel-Token) and a Host header that names the loopback
address and the server's port; anything else is refused before it is read.
Requests name analyses and signals, never paths. An error is an answer (a
JSON object {"error": text}); the server goes on.

    GET /                 the page (index.html)
    GET /static/NAME      the page's scripts and styles, uPlot's among them
    GET /api/analyses     [{index, name, type, description, file}] of PATH
    GET /api/signals?analysis=A
                          header, sweep, signals (with struct members) and,
                          for a non-swept analysis, its values as rows
    GET /api/trace?analysis=A&traces=JSON&x0=&x1=&columns=N
                          little-endian float64: the x of every point or
                          column, then per trace its values (exact) or its
                          minimum and maximum per column (envelope);
                          X-Korvel-Mode, -Points, -Total, -First, -Stop say which
    GET /api/values?analysis=A&traces=JSON&x=X
                          the exact values at the sweep point nearest X

`traces` is a JSON list of {"signal": NAME, "member": [NAME...], "part":
"db"|"phase"}; member and part may be left out.
"""

import hmac
import http.server
import json
import math
import os
import secrets
import signal
import sys
import threading
import urllib.parse

import korvel

from . import data

STATIC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
TOKEN_HEADER = "X-Korvel-Token"
_CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                  ".css": "text/css; charset=utf-8", ".png": "image/png"}
# The page loads nothing from anywhere else and runs no inline script.
_CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'")


class Refused(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class ViewerServer(http.server.ThreadingHTTPServer):
    """Serves `results` (a data.Results) on 127.0.0.1:port (0: any free port)."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, results, port=0, token=None):
        self.results = results
        self.token = token or secrets.token_urlsafe(32)
        self.static = _static_files()
        super().__init__(("127.0.0.1", port), Handler)
        self.port = self.server_address[1]
        self.allowed_hosts = {f"127.0.0.1:{self.port}", f"localhost:{self.port}", f"[::1]:{self.port}"}

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/?token={self.token}"

    def start(self):
        """Serves in a thread of its own (tests, the demo); returns the thread."""
        thread = threading.Thread(target=self.serve_forever, name="korvel-view", daemon=True)
        thread.start()
        return thread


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
    protocol_version = "HTTP/1.1"
    server_version = "korvel-view"
    sys_version = ""
    # Headers and body leave in two writes: without TCP_NODELAY the second
    # waits for the client's delayed ACK of the first (some 40 ms).
    disable_nagle_algorithm = True

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    # -- dispatch ---------------------------------------------------------------

    def do_GET(self):  # noqa: N802 - the base class's name
        try:
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            self._check(query)
            route = _ROUTES.get(url.path)
            if route is None and url.path.startswith("/static/"):
                return self._static(url.path[len("/static/"):])
            if route is None:
                raise Refused(404, f"no such page: {url.path}")
            route(self, query)
        except Refused as e:
            self._json({"error": str(e)}, e.status)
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
        host = (self.headers.get("Host") or "").strip().lower()
        if host not in self.server.allowed_hosts:
            raise Refused(403, "refused: the Host header must name the loopback address and this port")
        given = self.headers.get(TOKEN_HEADER) or (query.get("token") or [""])[0]
        if not hmac.compare_digest(given.encode("utf-8", "replace"), self.server.token.encode()):
            raise Refused(403, "refused: a missing or wrong token (use the URL that korvel view printed)")

    # -- answers ----------------------------------------------------------------

    def _send(self, status, body, content_type, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        self.send_header("Content-Security-Policy", _CSP)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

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
        self._json({"path": os.path.basename(os.path.normpath(results.path)) or results.path,
                    "folder": os.path.isdir(results.path), "analyses": results.listing()})

    def signals(self, query):
        self._json(self.server.results.describe(_one(query, "analysis")))

    def trace(self, query):
        win, reduced = self.server.results.window(
            _one(query, "analysis"), _traces(query), _float(query, "x0"), _float(query, "x1"),
            _int(query, "columns", 1000))
        parts = [win.x.astype("<f8", copy=False).tobytes()]
        for ymin, ymax in reduced:
            parts.append(ymin.astype("<f8", copy=False).tobytes())
            if not win.exact:
                parts.append(ymax.astype("<f8", copy=False).tobytes())
        self._send(200, b"".join(parts), "application/octet-stream", [
            ("X-Korvel-Mode", "exact" if win.exact else "envelope"),
            ("X-Korvel-Points", str(win.points)), ("X-Korvel-Total", str(win.total)),
            ("X-Korvel-First", str(win.first)), ("X-Korvel-Stop", str(win.stop))])

    def values(self, query):
        x = _float(query, "x")
        if x is None:
            raise data.BadRequest("x is needed")
        self._json(self.server.results.values_at(_one(query, "analysis"), _traces(query), x))


_ROUTES = {"/": Handler.page, "/index.html": Handler.page, "/api/analyses": Handler.analyses,
           "/api/signals": Handler.signals, "/api/trace": Handler.trace, "/api/values": Handler.values}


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


def _int(query, name, default):
    values = query.get(name)
    if not values or values[0] == "":
        return default
    try:
        value = int(values[0])
    except ValueError:
        raise data.BadRequest(f"{name} must be an integer") from None
    if value < 1:
        raise data.BadRequest(f"{name} must be at least 1")
    return value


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


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def serve(path, port=0, open_browser=True, out=sys.stdout):
    """`korvel view PATH`: serves until Ctrl-C; returns the exit status."""
    results = data.Results(path)
    try:
        server = ViewerServer(results, port)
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
