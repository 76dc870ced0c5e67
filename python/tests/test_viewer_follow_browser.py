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


def test_the_page_follows_a_file_as_it_grows(fixtures, tmp_path):
    target = tmp_path / "growing.psf"
    target.write_bytes((fixtures / "growing.1.psf").read_bytes())
    srv = server.ViewerServer(data.Results(str(target)), follow=True)
    srv.start()
    driver, profile = browser.start()
    try:
        query = urllib.parse.urlencode([("token", srv.token), ("a", "growing.psf"), ("s", "v")])
        driver.get(f"http://127.0.0.1:{srv.port}/?" + query)

        def shown():
            return driver.execute_script(
                "const s = window.korvelView && korvelView.state;"
                "return s && s.info && s.info.sweep ? [s.info.sweep.points, "
                "document.getElementById('progress').textContent] : null")

        def wait_for(points, line):
            WebDriverWait(driver, 60).until(lambda _: shown() == [points, line])

        wait_for(8, "8 points are complete — the file is not finished")
        for k in range(2, 5):
            # In place, as a writer does: the bytes it has, then the new ones.
            with open(target, "r+b") as out:
                out.write((fixtures / f"growing.{k}.psf").read_bytes())
            with korvel.open(fixtures / f"growing.{k}.psf", partial=True) as f:
                points, done = f.npoints, f.complete
            wait_for(points, f"{points:,} points are complete — the file is "
                             + ("finished" if done else "not finished"))
        assert points == POINTS and done
        assert target.read_bytes() == (fixtures / "growing.4.psf").read_bytes()
        # The view shows the whole file: the zoom followed the end.
        assert driver.execute_script("return korvelView.state.x") is None
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        srv.shutdown()
        srv.server_close()
