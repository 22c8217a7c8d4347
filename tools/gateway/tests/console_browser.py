#!/usr/bin/python3
"""Checks the gateway's web console in a real headless Chromium (Selenium).

  console_browser.py URL live SCREENSHOT READER...   every reader reading, the
        demo tags shown, a read rate above zero, the <script> UII as text;
        writes a screenshot
  console_browser.py URL backoff READER SECONDS FADE  READER turns to backing-off
        with an error name within SECONDS, and its tags fade within FADE more

Exit 0 when every check holds; 1 with the reason on stderr otherwise.
"""
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

DEMO_UIIS = ["E20068940000401234567801", "E20068940000401234567802"]
SCRIPT_TEXT = "<script>window.injected=1</script>"


def browser(profile):
    options = webdriver.ChromeOptions()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium:
        options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1280,900"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses its sandbox as root
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(executable_path=driver), options=options)


def wait_for(what, check, seconds):
    end = time.time() + seconds
    last = None
    while time.time() < end:
        try:
            last = check()
            if last:
                return last
        except Exception as e:  # the page is being re-rendered
            last = e
        time.sleep(0.1)
    raise AssertionError("%s: not within %ss (last: %r)" % (what, seconds, last))


# The tables as the page shows them, read in one script call so that a
# re-render in between cannot split a row.
READERS_JS = """
return [...document.querySelectorAll('#readers tbody tr')].map(tr => [
  tr.querySelector('td.name').textContent, tr.querySelector('.state').textContent,
  (tr.querySelector('.error') || {textContent: ''}).textContent,
  tr.querySelector('td.rate').textContent]);
"""
UIIS_JS = """
return [...document.querySelectorAll('#tags td.uii')].map(td => [
  td.firstChild.textContent, (td.querySelector('.text') || {textContent: null}).textContent]);
"""
TAG_ROWS_JS = """
return [...document.querySelectorAll('#tags tbody tr')].map(tr => [
  tr.querySelector('td.reader').textContent, Number(tr.querySelector('td.count').textContent),
  tr.classList.contains('absent')]);
"""


def reader_states(d):
    return {name: (state, error, float(rate))
            for name, state, error, rate in d.execute_script(READERS_JS)}


def uii_cells(d):
    return d.execute_script(UIIS_JS)


def live(d, shot, readers):
    wait_for("every reader reading",
             lambda: all(reader_states(d).get(r, ("",))[0] == "reading" for r in readers), 10)
    uiis = lambda: {hexa for hexa, _ in uii_cells(d)}
    wait_for("the demo tags", lambda: set(DEMO_UIIS) <= uiis(), 5)
    wait_for("a read rate above zero",
             lambda: float(d.find_element(By.ID, "total-rate").text) > 0
             and all(reader_states(d)[r][2] > 0 for r in readers), 5)
    wait_for("the <script> UII as text", lambda: any(text == SCRIPT_TEXT for _, text in uii_cells(d)), 5)
    assert d.execute_script("return window.injected") is None, "the UII ran as a script"
    assert not d.find_elements(By.CSS_SELECTOR, "#tags script"), "the UII became an element"
    # Reader names are text as well (the test names one with markup).
    for r in readers:
        assert r in reader_states(d), "reader %r not shown as text" % r
    # The filter keeps only UIIs with the prefix.
    box = d.find_element(By.ID, "filter")
    box.send_keys(DEMO_UIIS[0][:20])
    wait_for("the filter", lambda: uiis() == set(DEMO_UIIS), 3)
    box.clear()
    box.send_keys(" ")  # an input event; the filter trims it back to nothing
    wait_for("the filter cleared", lambda: len(uiis()) > 2, 3)
    # A click on "count" sorts by it, ascending.
    d.find_element(By.CSS_SELECTOR, '#tags th[data-sort="count"]').click()
    counts = [count for _, count, _ in d.execute_script(TAG_ROWS_JS)]
    assert counts == sorted(counts) and len(counts) > 2, "not sorted by count: %r" % counts
    for _ in range(2):  # back to the newest first, for the screenshot
        d.find_element(By.CSS_SELECTOR, '#tags th[data-sort="last"]').click()
    time.sleep(1.5)  # a few points in the rate charts
    d.save_screenshot(shot)


def backoff(d, reader, seconds, fade_seconds):
    wait_for("%s backing off with an error name" % reader,
             lambda: reader_states(d)[reader][0] == "backing-off" and
             reader_states(d)[reader][1].startswith("UHF_RFID_ERR"), seconds)
    # Its tags fade out once absent; the other readers' stay.
    rows = lambda: d.execute_script(TAG_ROWS_JS)
    wait_for("%s's tags faded, the others not" % reader, lambda: any(r == reader for r, _, _ in rows())
             and all(absent == (r == reader) for r, _, absent in rows()), fade_seconds)


def main():
    url, mode = sys.argv[1], sys.argv[2]
    profile = tempfile.mkdtemp(prefix="console-browser-")
    d = browser(profile)
    try:
        d.get(url)
        wait_for("the page's stream", lambda: d.find_element(By.ID, "link").text == "live", 10)
        if mode == "live":
            live(d, sys.argv[3], sys.argv[4:])
        else:
            backoff(d, sys.argv[3], float(sys.argv[4]), float(sys.argv[5]))
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, "browser console errors: %r" % errors
    except AssertionError as e:
        print("console_browser.py: %s" % e, file=sys.stderr)
        return 1
    finally:
        d.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
