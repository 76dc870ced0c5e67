"""korvel view's page in a real browser (headless Chromium through Selenium):
signals added by clicking, panels by units, zoom through the page's own
mouse controls fetching finer data, cursors, the URL's view, the table of a
non-swept file, a file that fails, and a screenshot that is not blank."""

import io
import json
import pathlib
import shutil
import urllib.parse

import numpy as np
import pytest

import korvel

import browser
from viewer_support import make_folder, start

why = browser.missing()
if why:
    pytest.fail(f"the browser test cannot run: {why}", pytrace=False)

from PIL import Image  # noqa: E402  (python3-matplotlib brings it)
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


@pytest.fixture(scope="module")
def page(fixtures, tmp_path_factory):
    folder = make_folder(fixtures, tmp_path_factory.mktemp("viewer-page"))
    srv = start(folder)
    driver, profile = browser.start()
    try:
        yield Page(driver, srv)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        srv.shutdown()
        srv.server_close()


class Page:
    def __init__(self, driver, srv):
        self.d = driver
        self.srv = srv

    def open(self, **view):
        """Loads the page with a view in its URL (a=..., s=[...], x=...)."""
        query = [("token", self.srv.token)]
        for k, v in view.items():
            for item in v if isinstance(v, list) else [v]:
                query.append((k, item))
        self.d.get(f"http://127.0.0.1:{self.srv.port}/?" + urllib.parse.urlencode(query))
        self.wait(lambda: self.js("return !!(window.korvelView && korvelView.state.listing)"))

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def wait(self, condition, timeout=30):
        return WebDriverWait(self.d, timeout).until(lambda _: condition())

    def stats(self):
        return self.js("return korvelView.stats")

    def view(self):
        return self.js("const s = korvelView.state; return {analysis: s.analysis, x: s.x, "
                       "chosen: s.chosen.map(c => [c.signal, ...c.member].join('.'))}")

    def panels(self):
        return self.d.find_elements(By.CSS_SELECTOR, "#panels .panel")

    def signal(self, name):
        return self.d.find_element(By.CSS_SELECTOR, f'#signals li[data-signal="{name}"]')

    def wait_fetch(self, after):
        """Waits for a trace answer beyond `after` requests; returns its stats."""
        self.wait(lambda: self.stats()["traceRequests"] > after and
                  self.js("return document.getElementById('status').textContent.indexOf('fetching') < 0"))
        return self.stats()["last"]

    def drawn_pixels(self, panel):
        """Pixels of the panel's plot area that are neither white nor grid grey."""
        return self.js("""
            const c = arguments[0].querySelector('canvas');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) {
                const r = d[i], g = d[i + 1], b = d[i + 2], a = d[i + 3];
                if (a > 0 && (Math.abs(r - g) > 40 || Math.abs(g - b) > 40 || Math.abs(r - b) > 40)) n++;
            }
            return n;""", panel)

    def errors(self):
        return [e for e in self.d.get_log("browser") if e["level"] == "SEVERE" and "favicon" not in e["message"]]


def test_two_signals_of_different_units_zoom_and_finer_data(page, tmp_path):
    # The page through its own controls: clicks in the list, a drag, the
    # wheel and a double click on the plot.
    page.open(a="big.psf")
    page.wait(lambda: page.d.find_elements(By.CSS_SELECTOR, '#signals li[data-signal="v"]'))
    page.signal("v").click()
    first = page.wait_fetch(0)
    page.signal("b").click()
    last = page.wait_fetch(1)
    assert page.view()["chosen"] == ["v", "b"]
    panels = page.panels()
    assert [p.get_attribute("data-units") for p in panels] == ["V", "bit"]
    for p in panels:
        assert page.drawn_pixels(p) > 500
    # 20000 points in about a thousand columns: a min/max envelope.
    assert first["mode"] == "envelope" and last["mode"] == "envelope"
    coarse = last["density"]
    assert coarse > 10 and last["bytes"] < 100_000

    # Drag across a fiftieth of the first panel: the page asks for that range
    # and gets the exact points.
    over = panels[0].find_element(By.CSS_SELECTOR, ".u-over")
    width = over.size["width"]
    before = page.stats()["traceRequests"]
    ActionChains(page.d).move_to_element_with_offset(over, int(-width * 0.2), 0).click_and_hold() \
        .move_by_offset(int(width * 0.02), 0).release().perform()
    zoomed = page.wait_fetch(before)
    x0, x1 = page.view()["x"]
    assert 0 < x1 - x0 < 0.05 * 9999.5
    assert zoomed["mode"] == "exact" and zoomed["density"] == 1 and zoomed["density"] < coarse
    assert (zoomed["x0"], zoomed["x1"]) == (x0, x1)
    # Both panels follow the same x range.
    scales = page.js("return korvelView.panels().map(p => [p.u.scales.x.min, p.u.scales.x.max])")
    assert scales == [[x0, x1], [x0, x1]]
    assert "x=" in urllib.parse.unquote(page.d.current_url)

    # The wheel zooms out around the mouse; a double click shows the whole sweep.
    before = page.stats()["traceRequests"]
    ActionChains(page.d).scroll_from_origin(ScrollOrigin.from_element(over), 0, 300).perform()
    page.wait_fetch(before)
    w0, w1 = page.view()["x"]
    assert w1 - w0 > x1 - x0
    before = page.stats()["traceRequests"]
    ActionChains(page.d).double_click(over).perform()
    reset = page.wait_fetch(before)
    assert page.view()["x"] is None and reset["mode"] == "envelope"

    shot = tmp_path / "page.png"
    page.js("korvelView.setRange([4000, 4200])")
    page.wait(lambda: page.stats()["last"]["x0"] == 4000)
    assert page.d.save_screenshot(str(shot))
    image = Image.open(io.BytesIO(shot.read_bytes())).convert("RGB")
    assert image.size[0] == 1400
    colours = image.getcolors(1 << 20)
    white = max(count for count, _ in colours)
    assert len(colours) > 50 and white < 0.95 * image.size[0] * image.size[1]
    assert page.errors() == []


def test_cursors_read_exact_values_and_their_differences(page):
    page.open(a="simple.psf", s=["v"])
    page.wait_fetch(0)
    over = page.panels()[0].find_element(By.CSS_SELECTOR, ".u-over")
    width = over.size["width"]
    ActionChains(page.d).move_to_element_with_offset(over, int(-width * 0.25), 0).click().perform()
    ActionChains(page.d).move_to_element_with_offset(over, int(width * 0.25), 0).key_down(Keys.SHIFT) \
        .click().key_up(Keys.SHIFT).perform()
    page.wait(lambda: page.js("const c = korvelView.state.cursors; return !!(c.a && c.b && c.a.values && c.b.values)"))
    a, b = page.js("const c = korvelView.state.cursors; return [[c.a.index, c.a.x], [c.b.index, c.b.x]]")
    assert 5 <= a[0] < b[0] <= 35 and a[1] == a[0] * 0.5 and b[1] == b[0] * 0.5
    rows = [[td.text for td in tr.find_elements(By.CSS_SELECTOR, "td,th")]
            for tr in page.d.find_elements(By.CSS_SELECTOR, "#readout tr")]
    assert rows[0] == ["", "at mouse", "A", "B", "B − A", "1/Δ"]
    fmt = lambda v, units: page.js("return korvelFormat(arguments[0], arguments[1])", v, units)  # noqa: E731
    assert fmt(-1.5e-9, "s") == "-1.5 ns" and fmt(2500.0, "V") == "2.5 kV" and fmt(0.25, "") == "250m"
    assert rows[1][4] == fmt(b[1] - a[1], "s")  # Δx
    assert rows[1][5] == fmt(1 / (b[1] - a[1]), "Hz")  # the frequency of that period
    dv = 1.5 * (b[0] - a[0])
    assert rows[2][0] == "v" and rows[2][2] == fmt(1.5 * a[0] - 3, "V") and rows[2][4] == fmt(dv, "V")


def test_the_url_keeps_the_view(page):
    page.open(a="simple.psf", s=["v", '["s","x"]', "z"], x="2,10.5")
    last = page.wait_fetch(0)
    assert page.view() == {"analysis": "simple.psf", "x": [2, 10.5], "chosen": ["v", "s.x", "z"]}
    assert [p.get_attribute("data-units") for p in page.panels()] == ["V", "m", "dB (A)", "deg"]
    # The struct of a chosen member is open, the member marked as shown.
    assert "on" in page.signal("s.x").get_attribute("class").split()
    assert (last["x0"], last["x1"]) == (2, 10.5)
    # One answer for one view: the panels' own scale updates fetch nothing
    # more. They run while the answer is applied or by the next frames; once
    # two frames have passed, a fetch they caused is scheduled or sent.
    page.d.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    stats = page.stats()
    assert (stats["fetchScheduled"], stats["fetchesStarted"], stats["traceRequests"]) == (False, 1, 1)
    # A reload shows the same.
    url = page.d.current_url
    page.d.get(url)
    page.wait(lambda: page.js("return !!(window.korvelView && korvelView.stats.last)"))
    assert page.view() == {"analysis": "simple.psf", "x": [2, 10.5], "chosen": ["v", "s.x", "z"]}


def test_signal_list_search_struct_members_and_toggle(page):
    page.open(a="simple.psf")
    page.wait(lambda: page.d.find_elements(By.CSS_SELECTOR, "#signals li"))
    names = lambda: [li.get_attribute("data-signal") for li in page.d.find_elements(By.CSS_SELECTOR, "#signals li")]  # noqa: E731
    assert names() == ["v", "n", "b", "z", "s", "g0", "g1"]
    assert "complex · A" in page.signal("z").text
    page.signal("s").click()
    assert names() == ["v", "n", "b", "z", "s", "s.x", "s.k", "s.c", "g0", "g1"]
    search = page.d.find_element(By.ID, "search")
    search.send_keys("g*")
    assert names() == ["g0", "g1"]
    search.clear()
    search.send_keys("K")  # a substring, any case: the struct is listed for its member
    assert names() == ["s", "s.k"]
    page.signal("s.k").click()
    page.wait_fetch(0)
    assert page.view()["chosen"] == ["s.k"] and len(page.panels()) == 1
    page.signal("s.k").click()  # again: hidden
    assert page.view()["chosen"] == [] and page.panels() == []


def test_non_swept_table_and_a_file_that_fails(page):
    page.open(a="dcop.psf")
    page.wait(lambda: page.d.find_elements(By.CSS_SELECTOR, "#table tr[data-signal]"))
    rows = {tr.get_attribute("data-signal"): [td.text for td in tr.find_elements(By.TAG_NAME, "td")]
            for tr in page.d.find_elements(By.CSS_SELECTOR, "#table tr[data-signal]")}
    assert rows["out"][:4] == ["out", "750m", "V", "0.75"] and "probe=p1" in rows["out"][5]
    assert rows["m1.vth"][:3] == ["m1.vth", "450m", "V"]
    assert rows["i"][1] == "1 − 2j"
    # A broken file: its error in the page; the next one still opens.
    page.d.find_element(By.CSS_SELECTOR, '#analyses li[data-analysis="bad.psf"]').click()
    page.wait(lambda: page.d.find_element(By.ID, "error").is_displayed())
    assert "bad.psf" in page.d.find_element(By.ID, "error").text
    page.d.find_element(By.CSS_SELECTOR, '#analyses li[data-analysis="windowed.psf"]').click()
    page.wait(lambda: page.d.find_elements(By.CSS_SELECTOR, '#signals li[data-signal="z"]'))
    assert not page.d.find_element(By.ID, "error").is_displayed()


def test_save_png_is_an_image_of_the_panels(page):
    page.open(a="windowed.psf", s=["v", "z"])
    page.wait_fetch(0)
    url = page.js("return korvelView.pngDataUrl()")
    assert url.startswith("data:image/png;base64,")
    import base64

    image = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGB")
    heights = page.js("return korvelView.panels().map(p => p.u.ctx.canvas.height)")
    assert len(heights) == 3 and image.size[1] > sum(heights)
    assert len(image.getcolors(1 << 20)) > 20


@pytest.fixture(scope="module")
def units_page(page, fixtures, tmp_path_factory):
    """The page's browser on a folder of a noise analysis and of points 1 ns
    apart at 842 us."""
    folder = tmp_path_factory.mktemp("viewer-units")
    for name in ["noise.psf", "dense.psf"]:
        shutil.copy(fixtures / name, folder / name)
    srv = start(folder)
    try:
        yield Page(page.d, srv)
    finally:
        srv.shutdown()
        srv.server_close()


NUMBER_TEXTS = json.loads((pathlib.Path(__file__).parent / "number_texts.json").read_text(encoding="utf-8"))


def test_the_page_writes_numbers_as_the_plot_does(units_page):
    # The same table as korvel.units' (test_units.py), through the page's
    # own formatting and the rule the server gave it.
    page = units_page
    page.open(a="noise.psf")
    page.wait(lambda: page.js("return !!korvelView.state.info"))
    got = page.js("""
        const special = {nan: NaN, inf: Infinity, "-inf": -Infinity};
        return [arguments[0].map(([v, u, d]) => korvelFormat(typeof v === "string" ? special[v] : v, u, d)),
                arguments[1].map(([m, s, least]) => korvelDigits(m, s, least))];""",
                  NUMBER_TEXTS["format"], NUMBER_TEXTS["digits"])
    assert got[0] == [text for *_, text in NUMBER_TEXTS["format"]]
    assert got[1] == [digits for *_, digits in NUMBER_TEXTS["digits"]]


def test_a_unit_with_a_power_or_a_quotient_takes_no_prefix(units_page):
    page = units_page
    page.open(a="noise.psf", s=["out"])
    page.wait_fetch(0)
    ticks = [t for t in page.js("return korvelView.panels()[0].u.axes[1]._values") if t]
    assert ticks and all(t.endswith("e-18") or t == "0" for t in ticks), ticks
    page.js("korvelView.setCursor('a', 3000)")
    page.wait(lambda: page.js("const a = korvelView.state.cursors.a; return !!(a && a.values)"))
    rows = [[td.text for td in tr.find_elements(By.CSS_SELECTOR, "td,th")]
            for tr in page.d.find_elements(By.CSS_SELECTOR, "#readout tr")]
    assert rows[1][2] == "3 kHz" and rows[2][2] == "105e-18 V^2/Hz"


def test_zoom_stops_at_a_few_points_and_the_readout_tells_neighbours_apart(units_page):
    page = units_page
    with korvel.open(page.srv.results.path + "/dense.psf") as f:
        sweep = f.sweep
    page.open(a="dense.psf", s=["v"])
    page.wait_fetch(0)
    over = page.panels()[0].find_element(By.CSS_SELECTOR, ".u-over")
    # The wheel zooms in far beyond the few points it may show.
    for _ in range(40):
        before = page.stats()["traceRequests"]
        ActionChains(page.d).scroll_from_origin(ScrollOrigin.from_element(over), 0, -300).perform()
        page.wait_fetch(before)
    x0, x1 = page.view()["x"]
    inside = np.count_nonzero((sweep >= x0) & (sweep <= x1))
    assert 4 <= inside <= 8, (x0, x1)
    page.wait(lambda: page.stats()["last"]["x0"] == x0 and page.stats()["last"]["x1"] == x1)
    ticks = [t for t in page.js("return korvelView.panels()[0].u.axes[0]._values") if t]
    assert len(ticks) >= 2 and len(set(ticks)) == len(ticks), ticks

    # Cursors on neighbouring points: their x and their difference readable.
    page.js("korvelView.setCursor('a', arguments[0]); korvelView.setCursor('b', arguments[1])",
            float(sweep[1000]), float(sweep[1001]))
    page.wait(lambda: page.js("const c = korvelView.state.cursors; return !!(c.a && c.b && c.a.values && c.b.values)"))
    rows = [[td.text for td in tr.find_elements(By.CSS_SELECTOR, "td,th")]
            for tr in page.d.find_elements(By.CSS_SELECTOR, "#readout tr")]
    a, b = rows[1][2], rows[1][3]
    assert a != b and a.endswith(" µs") and b.endswith(" µs"), rows[1]
    assert float(a[:-3]) * 1e-6 == pytest.approx(sweep[1000], abs=2e-10)
    assert float(b[:-3]) * 1e-6 == pytest.approx(sweep[1001], abs=2e-10)
    assert rows[1][4].startswith("1 ns") and rows[1][5] == "1 GHz", rows[1]


# The browser's large trace: enough points for every level of the overview
# and for views far from the sweep's blocks, few enough for a test.
LONG_POINTS = 3_000_000


@pytest.fixture(scope="module")
def long_page(page, tmp_path_factory):
    """The page's browser on a generated file of LONG_POINTS points, served
    as a large file (an overview per trace), with a hold on the overview's
    build that the test lets go."""
    import os
    import subprocess
    import threading

    from korvel.viewer import pyramid

    folder = tmp_path_factory.mktemp("viewer-long")
    path = folder / "long.psf"
    subprocess.run([os.environ["KORVEL_WRITE_FIXTURES"], "--long", str(path), str(LONG_POINTS), "windowed",
                    "rising"], check=True)
    go = threading.Event()
    build = pyramid.Pyramid._build

    def held(self):
        go.wait(300)
        build(self)

    pyramid.Pyramid._build = held
    srv = start(folder, big_points=1 << 20)
    try:
        yield Page(page.d, srv), path, go
    finally:
        go.set()
        pyramid.Pyramid._build = build
        srv.shutdown()
        srv.server_close()


def drawn(page):
    """(x, y) that the first panel draws: per point, or per column its
    minimum and maximum one after the other at the column's x."""
    xs, ys = page.js("const d = korvelView.panels()[0].u.data; return [Array.from(d[0]), Array.from(d[1])]")
    return np.array(xs, dtype=np.float64), np.array([np.nan if v is None else v for v in ys], dtype=np.float64)


def test_a_large_trace_shows_a_preview_then_zooms_to_a_hundred_points_and_back(long_page):
    page, path, go = long_page
    with korvel.open(path) as f:
        X, Y = f.sweep, f["v"]
    page.errors()  # what earlier tests left in the browser's log
    page.open(a="long.psf", s=["v"])
    preview = page.wait_fetch(0)
    # While the overview is built: points spread over the sweep, and a progress bar.
    assert preview["mode"] == "preview" and 0 <= preview["progress"] < 1
    assert page.d.find_element(By.ID, "progress").is_displayed()
    x, y = drawn(page)
    index = np.searchsorted(X, x)
    np.testing.assert_array_equal(X[index], x)
    np.testing.assert_array_equal(y, Y[index])
    go.set()
    page.wait(lambda: page.stats()["last"]["mode"] == "envelope", timeout=300)
    assert not page.d.find_element(By.ID, "progress").is_displayed()

    # From the whole sweep to about a hundred points and back out.
    end = X[-1]
    middle = 0.37 * end
    widths = [None, end / 10, end / 100, end / 1000, end / 10_000, 99e-9, end / 1000, None]
    for width in widths:
        before = page.stats()["traceRequests"]
        if width is None:
            page.js("korvelView.resetZoom()")
        else:
            page.js("korvelView.setRange(arguments[0])", [middle - width / 2, middle + width / 2])
        last = page.wait_fetch(before)
        if width is not None:
            page.wait(lambda: page.stats()["last"]["x0"] == middle - width / 2)
            last = page.stats()["last"]
        first, stop = last["first"], last["stop"]
        x, y = drawn(page)
        if last["mode"] == "exact":
            np.testing.assert_array_equal(x, X[first:stop])
            np.testing.assert_array_equal(y, Y[first:stop])
            assert width is not None and (width != 99e-9 or stop - first <= 102)
            continue
        assert width != 99e-9
        assert last["mode"] == "envelope"
        columns = x[::2]
        np.testing.assert_array_equal(x[1::2], columns)
        starts = np.searchsorted(X, columns)
        np.testing.assert_array_equal(X[starts], columns)
        assert starts[0] == first
        with np.errstate(invalid="ignore"):
            np.testing.assert_array_equal(y[::2], np.fmin.reduceat(Y[first:stop], starts - first))
            np.testing.assert_array_equal(y[1::2], np.fmax.reduceat(Y[first:stop], starts - first))
    assert page.stats()["last"]["mode"] == "envelope" and page.view()["x"] is None
    assert page.errors() == []
