"""korvel view --follow in a real browser (headless Chromium through
Selenium): the page redraws as the test grows the file, piece by piece,
each piece written only once the page shows the one before."""

import shutil
import urllib.parse

import pytest

import korvel

import browser
from fixtures import POINTS
from korvel.viewer import data, server

why = browser.missing()
if why:
    pytest.fail(f"the browser test cannot run: {why}", pytrace=False)

from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


class Following:
    """The page of `korvel view --follow` over a copy of growing.1.psf (8
    complete points), which grow() writes on, as its writer does."""

    def __init__(self, fixtures, tmp_path):
        self.fixtures = fixtures
        self.target = tmp_path / "growing.psf"
        self.target.write_bytes((fixtures / "growing.1.psf").read_bytes())
        self.srv = server.ViewerServer(data.Results(str(self.target)), follow=True)
        self.srv.start()
        self.driver, self.profile = browser.start()
        query = urllib.parse.urlencode([("token", self.srv.token), ("a", "growing.psf"), ("s", "v")])
        self.driver.get(f"http://127.0.0.1:{self.srv.port}/?" + query)
        self.wait_for(8, "8 points are complete — the file is not finished")

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)
        self.srv.shutdown()
        self.srv.server_close()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def shown(self):
        return self.js("const s = window.korvelView && korvelView.state;"
                       "return s && s.info && s.info.sweep ? [s.info.sweep.points, "
                       "document.getElementById('progress').textContent] : null")

    def wait_for(self, points, line):
        # The line comes with the refresh, the points with the signals read
        # after it, which also decide the zoom.
        WebDriverWait(self.driver, 60).until(lambda _: self.shown() == [points, line])

    def grow(self, k):
        """Writes growing.<k>.psf in place (the bytes the file has, then the
        new ones) and waits until the page shows its points; (points, done)."""
        with open(self.target, "r+b") as out:
            out.write((self.fixtures / f"growing.{k}.psf").read_bytes())
        with korvel.open(self.fixtures / f"growing.{k}.psf", partial=True) as f:
            points, done = f.npoints, f.complete
        self.wait_for(points, f"{points:,} points are complete — the file is "
                              + ("finished" if done else "not finished"))
        return points, done

    def zoom(self, first, last):
        """Zooms as the user does, to [first, last] of the sweep's range now
        (fractions); the range the page keeps."""
        return self.js("const s = korvelView.state.info.sweep;"
                       "korvelView.setRange([s.min + arguments[0] * (s.max - s.min),"
                       " s.min + arguments[1] * (s.max - s.min)]);"
                       "return korvelView.state.x", first, last)

    def panel_ranges(self):
        return self.js("return korvelView.panels().map((p) => [p.u.scales.x.min, p.u.scales.x.max])")


@pytest.fixture
def following(fixtures, tmp_path):
    page = Following(fixtures, tmp_path)
    try:
        yield page
    finally:
        page.close()


def test_the_page_follows_a_file_as_it_grows(following):
    for k in range(2, 5):
        points, done = following.grow(k)
    assert points == POINTS and done
    assert following.target.read_bytes() == (following.fixtures / "growing.4.psf").read_bytes()
    # The view shows the whole file: the zoom followed the end.
    assert following.js("return korvelView.state.x") is None


def test_the_page_keeps_the_users_zoom_unless_it_shows_the_end(following):
    # A zoom inside the points there are stays as the file grows, in the
    # state, the address and every panel.
    zoom = following.zoom(0.2, 0.6)
    assert zoom is not None
    end = following.js("return korvelView.state.info.sweep.max")
    assert zoom[1] < end
    for k in (2, 3):
        following.grow(k)
        assert following.js("return korvelView.state.x") == zoom, k
        WebDriverWait(following.driver, 60).until(
            lambda _: following.panel_ranges() and all(r == zoom for r in following.panel_ranges()))
        x = urllib.parse.parse_qs(urllib.parse.urlparse(following.driver.current_url).query)["x"]
        assert [float(v) for v in x[0].split(",")] == zoom
    # A zoom that shows the end follows it: the new points come into view.
    zoom = following.zoom(0.5, 1.0)
    assert zoom is not None and zoom[1] == following.js("return korvelView.state.info.sweep.max")
    points, done = following.grow(4)
    assert points == POINTS and done
    assert following.js("return korvelView.state.x") is None
