"""A headless Chromium driven through Selenium, for the viewer's page: Debian's
chromium and chromedriver (or those that KORVEL_CHROMIUM and
KORVEL_CHROMEDRIVER name), a fresh profile, nothing fetched from anywhere."""

import os
import shutil
import tempfile

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
         "--force-device-scale-factor=1"]


def find(setting, names, default):
    path = os.environ.get(setting)
    if path:
        return path
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return default


def chromium():
    return find("KORVEL_CHROMIUM", ["chromium", "chromium-browser"], "/usr/bin/chromium")


def chromedriver():
    return find("KORVEL_CHROMEDRIVER", ["chromedriver"], "/usr/bin/chromedriver")


def missing():
    """Why the browser cannot run here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed (scripts/deps.sh viewer)"
    for path, package in ((chromium(), "chromium"), (chromedriver(), "chromium-driver")):
        if not os.access(path, os.X_OK):
            return f"{path} is missing: install {package} (scripts/deps.sh viewer)"
    return None


def start(width=1400, height=900):
    """(driver, profile folder); the caller quits the driver and removes the folder."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="korvel-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium()
    for flag in FLAGS:
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; any other user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_argument(f"--window-size={width},{height}")
    options.add_argument(f"--user-data-dir={profile}")
    # The browser is not the code under test: no sanitizer runtime of the
    # extension's test run is preloaded into it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    service = Service(executable_path=chromedriver(), env=env)
    try:
        driver = webdriver.Chrome(service=service, options=options)
    except Exception:
        shutil.rmtree(profile, ignore_errors=True)
        raise
    driver.set_page_load_timeout(60)
    driver.set_script_timeout(60)
    return driver, profile
