"""korvel view's page over 200 runs in headless Chromium: the band drawn and
its values against numpy, a run picked by hovering its line and by a click
(its path and parameters shown, the others dimmed), the histogram at cursor
A, the skipped run listed; and the measurements between the cursors of one
file in the readout."""

import shutil
import urllib.parse

import numpy as np
import pytest

import korvel
from korvel import measure
from korvel.viewer import data, runset, server

import browser
from runs_support import BROKEN, column_starts, make, matrix, per_column

why = browser.missing()
if why:
    pytest.fail(f"the browser test cannot run: {why}", pytrace=False)

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

RUNS, POINTS = 200, 1500


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return make(tmp_path_factory.mktemp("viewer-runs-page") / "mc", RUNS, POINTS)


@pytest.fixture(scope="module")
def driver():
    d, profile = browser.start()
    try:
        yield d
    finally:
        d.quit()
        shutil.rmtree(profile, ignore_errors=True)


class Page:
    def __init__(self, driver, results):
        self.d = driver
        self.srv = server.ViewerServer(results)
        self.srv.start()

    def close(self):
        self.srv.shutdown()
        self.srv.server_close()

    def open(self, **view):
        query = [("token", self.srv.token)] + [(k, v) for k, vs in view.items()
                                               for v in (vs if isinstance(vs, list) else [vs])]
        self.d.get(f"http://127.0.0.1:{self.srv.port}/?" + urllib.parse.urlencode(query))
        self.wait(lambda: self.js("return !!(window.korvelView && korvelView.state.info)"))

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def wait(self, condition, timeout=30):
        return WebDriverWait(self.d, timeout).until(lambda _: condition())

    def stats(self):
        return self.js("return korvelView.stats")

    def wait_fetch(self, after):
        self.wait(lambda: self.stats()["traceRequests"] > after and not self.stats()["fetchScheduled"] and
                  self.js("return document.getElementById('status').textContent.indexOf('fetching') < 0"))
        return self.stats()["last"]

    def text(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css).text


@pytest.fixture(scope="module")
def runs_page(driver, folder):
    page = Page(driver, runset.RunSet([str(folder / "run_*.psf")]))
    paths = sorted(str(p) for p in folder.glob("run_0*.psf") if p.name != BROKEN)
    try:
        yield page, paths
    finally:
        page.close()


def drawn(page):
    """The panel's drawn data: x, and per series its values (uPlot's)."""
    return page.js("const u = korvelView.panels()[0].u; return u.data.map(a => Array.from(a))")


def test_band_drawn_over_every_run_matches_numpy(runs_page):
    page, paths = runs_page
    page.open(a="runs", s="out")
    last = page.wait_fetch(0)
    lines = page.js("return korvelView.state.lines")
    assert lines == runset.spread(RUNS, runset.MAX_LINES) and len(lines) == 50
    assert len(page.d.find_elements(By.CSS_SELECTOR, "#runs li[data-run]")) == 50
    # The band and the 50 lines are the panel's series.
    data_ = drawn(page)
    assert len(data_) == 1 + 2 + 50
    fetched = page.js("const f = korvelView.fetched(); const t = f.byTrace.values().next().value; "
                      "return {mode: f.mode, x: Array.from(f.x), lo: Array.from(t.min), hi: Array.from(t.max), "
                      "line7: Array.from(t.lines[7].max)}")
    assert fetched["mode"] == last["mode"] == "envelope"
    with korvel.open(paths[0]) as f:
        sweep = np.asarray(f.sweep, dtype=np.float64)
    starts = column_starts(sweep, np.array(fetched["x"]), last["first"], last["stop"], False)
    lo, hi = per_column(matrix(paths, "out"), starts, last["stop"])
    assert np.array_equal(fetched["lo"], lo.min(axis=0)) and np.array_equal(fetched["hi"], hi.max(axis=0))
    assert np.array_equal(fetched["line7"], hi[lines[7]])
    # Drawn as a filled band: the band's series hold the column's ends twice
    # (a vertical stroke per column), and its fill is not blank.
    assert data_[1][0::2] == fetched["lo"] and data_[2][1::2] == fetched["hi"]
    coloured = page.js("""
        const c = korvelView.panels()[0].u.ctx.canvas;
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 2] > d[i] + 40) n++;
        return n;""")
    assert coloured > 2000
    # The skipped run is listed with its reason.
    skipped = [li.text for li in page.d.find_elements(By.CSS_SELECTOR, "#skipped li")]
    assert len(skipped) == 1 and BROKEN in skipped[0]


def test_a_run_picked_by_hover_and_click_shows_its_path_and_dims_the_others(runs_page):
    page, paths = runs_page
    page.open(a="runs", s="out")
    page.wait_fetch(0)
    # The mouse over line 37's (run lines[37]) stroke near the right end,
    # where the runs are spread furthest apart.
    lines = page.js("return korvelView.state.lines")
    j = 37
    spot = page.js("""
        const u = korvelView.panels()[0].u, f = korvelView.fetched(), j = arguments[0];
        const t = f.byTrace.values().next().value, i = f.x.length - 40;
        return {left: u.valToPos(f.x[i], 'x'), top: u.valToPos((t.lines[j].min[i] + t.lines[j].max[i]) / 2, 'y'),
                width: u.over.clientWidth, height: u.over.clientHeight};""", j)
    over = page.d.find_element(By.CSS_SELECTOR, "#panels .panel .u-over")
    ActionChains(page.d).move_to_element_with_offset(
        over, int(spot["left"] - spot["width"] / 2), int(spot["top"] - spot["height"] / 2)).perform()
    page.wait(lambda: page.js("return korvelView.state.hover") is not None)
    hovered = page.js("return korvelView.state.hover")
    # The run under the mouse: line j's, or one drawn within a pixel or two of it.
    near = page.js("""
        const u = korvelView.panels()[0].u, f = korvelView.fetched(), i = f.x.length - 40;
        const t = f.byTrace.values().next().value, s = korvelView.state;
        const k = s.lines.indexOf(s.hover);
        return Math.abs(u.valToPos(t.lines[k].max[i], 'y') - u.valToPos(t.lines[arguments[0]].max[i], 'y'));""", j)
    assert hovered in lines and near <= 6
    page.wait(lambda: paths[hovered] in page.text("#run-info"))
    # The others dimmed, the hovered one drawn dark.
    strokes = page.js("const u = korvelView.panels()[0].u; return u.series.slice(3).map(s => s._stroke)")
    k = lines.index(hovered)
    assert strokes[k] == "#000" and all(s.endswith(",0.12)") for i, s in enumerate(strokes) if i != k)
    # A click keeps it picked; moving away leaves it picked.
    ActionChains(page.d).click().perform()
    page.wait(lambda: page.js("return korvelView.state.picked") == hovered)
    ActionChains(page.d).move_to_element_with_offset(over, 0, -int(spot["height"] / 2) + 2).perform()
    page.wait(lambda: page.js("return korvelView.state.hover") is None)
    info = page.text("#run-info")
    assert f"run {hovered} (picked): {paths[hovered]}" in info
    with korvel.open(paths[hovered]) as f:
        gain = f.header["gain"]
    assert "gain" in info and korvel.viewer is not None
    assert page.js("return document.querySelector('#run-info tr[data-parameter=\"gain\"] td:last-child')"
                   ".textContent") == page.js("return korvelFormat(arguments[0], '', 6, true)", gain)
    # Picked from the list too, and let go by a second click.
    page.d.find_element(By.CSS_SELECTOR, f'#runs li[data-run="{lines[3]}"]').click()
    page.wait(lambda: page.js("return korvelView.state.picked") == lines[3])
    page.wait(lambda: paths[lines[3]] in page.text("#run-info"))


def test_histogram_at_cursor_a_over_every_run(runs_page):
    page, paths = runs_page
    page.open(a="runs", s="out")
    page.wait_fetch(0)
    page.js("korvelView.setCursor('a', 3.3e-7)")
    page.wait(lambda: page.stats()["histograms"] >= 1)
    got = page.js("return korvelView.state.histogram")
    i = got["index"]
    values = matrix(paths, "out")[:, i]
    counts, _ = np.histogram(values, bins=20, range=(values.min(), values.max()))
    assert got["counts"] == counts.tolist()
    assert not page.d.find_element(By.ID, "histogram-box").get_attribute("hidden")
    assert f"over {RUNS} runs" in page.text("#histogram-title")
    drawn_bars = page.js("""
        const c = document.getElementById('histogram');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 2] > d[i] + 40) n++;
        return n;""")
    assert drawn_bars > 500
    # The readout at A shows the band there: the smallest and largest run.
    row = page.js("return Array.from(document.querySelectorAll('#readout tr')).map(r => r.textContent)")
    assert any("out (band)" in r for r in row)
    # Moving cursor A moves the histogram.
    page.js("korvelView.setCursor('a', 8e-7)")
    page.wait(lambda: page.stats()["histograms"] >= 2)
    assert page.js("return korvelView.state.histogram.index") != i


def test_measurements_between_the_cursors_in_the_readout(driver, folder):
    path = folder / "run_00005.psf"
    page = Page(driver, data.Results(str(path)))
    try:
        page.open(a="run_00005.psf", s=["out", "n1"])
        page.wait_fetch(0)
        page.js("korvelView.setCursor('a', 0); korvelView.setCursor('b', 1.0e-6)")
        page.wait(lambda: page.js("const m = korvelView.state.measured; return !!m && m.points > 2"))
        with korvel.open(path) as f:
            x, out = np.asarray(f.sweep), np.asarray(f["out"])
        keep = x <= page.js("return korvelView.state.cursors.b.x")
        rise = measure.rise_time(out[keep], x=x[keep])
        cell = page.js("return document.querySelector('#measure tr[data-trace=\"out\"] td[data-measure=\"rise_time\"]')"
                       ".textContent")
        assert cell == page.js("return korvelFormat(arguments[0], 's', 4)", float(rise))
        assert page.text('#measure tr[data-trace="delay"]').startswith("delay out → n1")
        # A window of no points: NaN with its reason.
        page.js("korvelView.setCursor('b', korvelView.state.cursors.a.x)")
        page.wait(lambda: page.js("const m = korvelView.state.measured; return !!m && m.points < 2"))
        cell = page.text('#measure tr[data-trace="out"] td[data-measure="overshoot"]')
        assert cell.startswith("NaN (") and "point" in cell
    finally:
        page.close()


def test_runs_drawn_as_lines_chosen_by_the_user(runs_page):
    page, paths = runs_page
    page.open(a="runs", s="out")
    page.wait_fetch(0)
    before = page.stats()["traceRequests"]
    box = page.d.find_element(By.ID, "lines-input")
    box.send_keys("0-4, 9, 250\n")  # 250 is no run of the 200: left out
    page.wait(lambda: page.js("return korvelView.state.lines") == [0, 1, 2, 3, 4, 9])
    page.wait_fetch(before)
    assert len(drawn(page)) == 1 + 2 + 6
    assert [li.get_attribute("data-run") for li in page.d.find_elements(By.CSS_SELECTOR, "#runs li")] == \
        ["0", "1", "2", "3", "4", "9"]
    got = page.js("const f = korvelView.fetched(); const t = f.byTrace.values().next().value; "
                  "return {x: Array.from(f.x), mode: f.mode, min: Array.from(t.lines[5].min)}")
    last = page.stats()["last"]
    with korvel.open(paths[0]) as f:
        sweep = np.asarray(f.sweep, dtype=np.float64)
    starts = column_starts(sweep, np.array(got["x"]), last["first"], last["stop"], got["mode"] == "exact")
    lo, _ = per_column(matrix([paths[9]], "out"), starts, last["stop"])
    assert np.array_equal(got["min"], lo[0])
    # Not a list of runs: said, and the lines stay. (The text is replaced
    # by typing over it: clear() would send a change of its own.)
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys("all of them\n")
    page.wait(lambda: "numbers and ranges" in page.text("#error"))
    assert page.js("return korvelView.state.lines") == [0, 1, 2, 3, 4, 9]
    # Emptied: spread over the set again.
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.DELETE, "\n")
    page.wait(lambda: len(page.js("return korvelView.state.lines")) == runset.MAX_LINES)
