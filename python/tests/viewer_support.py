"""What the viewer's tests share: a folder to serve, and an HTTP client that
can send any Host header and token."""

import http.client
import json
import shutil
import urllib.parse

import numpy as np

import korvel
from korvel.viewer import data, server

# The fixture files the served folder holds, and files that are no PSF file.
SERVED = ["simple.psf", "windowed.psf", "big.psf", "dcop.psf", "nested.psf", "empty_sweep.psf"]
# A file in the binary form's trailer but with nothing valid before it.
BAD_PSF = b"not a psf file at all" * 4 + b"Clarissa" + b"\x00\x00\x00\x08"
ASCII_PSF = b'HEADER\n"PSFversion" "1.00"\nTYPE\nEND\n'


def make_folder(fixtures, root):
    """root/served: the fixture files, a bad one, an ASCII one and a text
    file; root/secret.psf: a PSF file outside the served folder."""
    folder = root / "served"
    folder.mkdir()
    for name in SERVED:
        shutil.copy(fixtures / name, folder / name)
    (folder / "bad.psf").write_bytes(BAD_PSF)
    (folder / "ascii.psf").write_bytes(ASCII_PSF)
    (folder / "notes.txt").write_text("not a PSF file\n")
    shutil.copy(fixtures / "simple.psf", root / "secret.psf")
    return folder


def start(path, **results_options):
    srv = server.ViewerServer(data.Results(str(path), **results_options))
    srv.start()
    return srv


class Client:
    def __init__(self, srv):
        self.srv = srv

    def get(self, path, params=None, token="query", host=None, method="GET"):
        """(status, headers, body). token: "query", "header", None or a wrong
        string; host: the Host header (default 127.0.0.1:PORT), "" for none."""
        params = dict(params or {})
        headers = {}
        if token == "query":
            params["token"] = self.srv.token
        elif token == "header":
            headers[server.TOKEN_HEADER] = self.srv.token
        elif token is not None:
            params["token"] = token
        url = path + ("?" + urllib.parse.urlencode(params, doseq=True) if params else "")
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=30)
        try:
            conn.putrequest(method, url, skip_host=True, skip_accept_encoding=True)
            if host != "":
                conn.putheader("Host", host if host is not None else f"127.0.0.1:{self.srv.port}")
            for k, v in headers.items():
                conn.putheader(k, v)
            conn.endheaders()
            answer = conn.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            conn.close()

    def json(self, path, params=None, status=200, **kw):
        got, _, body = self.get(path, params, **kw)
        assert got == status, body
        return json.loads(body)

    def trace(self, analysis, traces, **params):
        """(headers, x, [(ymin, ymax) per trace]) of /api/trace."""
        params = dict(params, analysis=analysis, traces=json.dumps(traces))
        status, headers, body = self.get("/api/trace", params)
        assert status == 200, body
        n = int(headers["X-Korvel-Points"])
        exact = headers["X-Korvel-Mode"] == "exact"
        values = np.frombuffer(body, dtype="<f8")
        per = 1 if exact else 2
        assert values.size == n * (1 + per * len(traces))
        x = values[:n]
        out = []
        for k in range(len(traces)):
            at = n + k * per * n
            ymin = values[at:at + n]
            out.append((ymin, values[at + n:at + 2 * n] if not exact else ymin))
        return headers, x, out


def expected_trace(path, signal, member=(), part=None):
    """The float64 values the server should derive, straight from korvel."""
    with korvel.open(path) as f:
        values = f[signal]
    for m in member:
        values = values[m]
    if np.iscomplexobj(values):
        with np.errstate(divide="ignore", invalid="ignore"):
            values = 20 * np.log10(np.abs(values)) if part in (None, "db") else np.degrees(np.angle(values))
    return values.astype(np.float64)
