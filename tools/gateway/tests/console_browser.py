#!/usr/bin/python3
"""Checks the gateway's web console in a real headless Chromium (Selenium).

  console_browser.py URL live SCREENSHOT READER...   every reader reading, the
        demo tags shown, a read rate above zero, the <script> UII as text;
        writes a screenshot
  console_browser.py URL backoff READER SECONDS FADE  READER turns to backing-off
        with an error name within SECONDS, and its tags fade within FADE more
  console_browser.py URL outage SCREENSHOT DOWN UP KILLED   prints "live" once the
        page is live; after the file DOWN appears (the broker was stopped) the
        broker banner shows within 2 s (screenshot); after UP it goes within
        10 s; after KILLED (the gateway was killed) the page greys within 5 s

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
# The error cell shows the error in words, with its code's name on hover.
READERS_JS = """
return [...document.querySelectorAll('#readers tbody tr')].map(tr => [
  tr.querySelector('td.name').textContent, tr.querySelector('.state').textContent,
  (tr.querySelector('td.error-cell .words') || {title: ''}).title,
  tr.querySelector('td.rate').textContent,
  (tr.querySelector('td.error-cell .words') || {textContent: ''}).textContent]);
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
    return {name: (state, error, float(rate), words)
            for name, state, error, rate, words in d.execute_script(READERS_JS)}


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
    wait_for("%s backing off with an error in words, its name on hover" % reader,
             lambda: reader_states(d)[reader][0] == "backing-off" and
             reader_states(d)[reader][1].startswith("UHF_RFID_ERR") and
             not reader_states(d)[reader][3].startswith("UHF_RFID_ERR") and
             len(reader_states(d)[reader][3]) > 10, seconds)
    # Its tags fade out once absent; the other readers' stay.
    rows = lambda: d.execute_script(TAG_ROWS_JS)
    wait_for("%s's tags faded, the others not" % reader, lambda: any(r == reader for r, _, _ in rows())
             and all(absent == (r == reader) for r, _, absent in rows()), fade_seconds)


def wait_file(path, seconds):
    end = time.time() + seconds
    while not os.path.exists(path):
        if time.time() > end:
            raise AssertionError("%s did not appear within %ss" % (path, seconds))
        time.sleep(0.02)
    return os.path.getmtime(path)


def visible(d, element_id):
    return d.execute_script("return !document.getElementById(arguments[0]).hidden", element_id)


def outage(d, shot, down, up, killed):
    wait_for("a reader reading", lambda: any(s[0] == "reading" for s in reader_states(d).values()), 10)
    wait_for("the broker badge", lambda: d.find_element(By.ID, "broker").text.startswith("broker: 127.0.0.1:"), 5)
    assert not visible(d, "broker-banner"), "a broker banner while the broker is up"
    print("live", flush=True)
    at = wait_file(down, 60)
    wait_for("the broker banner", lambda: visible(d, "broker-banner"), 2 + max(0, at - time.time()) + 2)
    took = time.time() - at
    assert took <= 2.0, "the broker banner took %.2f s" % took
    text = d.find_element(By.ID, "broker-banner").text
    assert "Broker link down since" in text and "events wait" in text, text
    assert d.find_element(By.ID, "broker").text == "broker: down"
    time.sleep(1.2)  # the backlog grows in the banner for the picture
    d.save_screenshot(shot)
    print("banner after %.2f s: %s" % (took, text.replace("\n", " / ")), flush=True)
    wait_file(up, 60)
    wait_for("the broker banner gone", lambda: not visible(d, "broker-banner"), 10)
    at = wait_file(killed, 60)
    wait_for("the page greyed", lambda: d.execute_script("return document.body.classList.contains('stale')"),
             5 + max(0, at - time.time()))
    took = time.time() - at
    assert took <= 5.0, "the page greyed after %.2f s" % took
    assert visible(d, "stale-banner") and "not live" in d.find_element(By.ID, "stale-banner").text
    print("greyed after %.2f s" % took, flush=True)


def main():
    url, mode = sys.argv[1], sys.argv[2]
    profile = tempfile.mkdtemp(prefix="console-browser-")
    d = browser(profile)
    try:
        d.get(url)
        wait_for("the page's stream", lambda: d.find_element(By.ID, "link").text == "live", 10)
        if mode == "live":
            live(d, sys.argv[3], sys.argv[4:])
        elif mode == "outage":
            outage(d, *sys.argv[3:7])
        else:
            backoff(d, sys.argv[3], float(sys.argv[4]), float(sys.argv[5]))
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        if mode == "outage":
            # The killed gateway cuts the page's stream short; that is the
            # point of the case, not a fault of the page.
            errors = [e for e in errors if not (e.get("source") == "network" and "/events" in e["message"])]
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
