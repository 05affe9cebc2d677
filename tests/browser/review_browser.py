#!/usr/bin/python3
"""The review page in a real browser: headless Chromium through Selenium.

A jury's round trip with the bundled example that needs the operator: the
adapter's first run is rejected and leaves one pending pair; deciding it
identical on the page makes the next run accepted; taking that back and
deciding it different keeps the run rejected. Then a contest's journal of
250 pending pairs: pages of 100, a filter, one decision for all the pairs
shown and the tests to rejudge after it.

    review_browser.py BUILD_DIR SOURCE_DIR [--screenshot PNG]

Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

SKIP = 77


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")


def find(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def judge(build, source, work, journal):
    """One adapter run on the example; its exit code and judge message."""
    feedback = tempfile.mkdtemp(dir=work)
    with open(os.path.join(source, "examples", "output-ask-operator.txt"), "rb") as output:
        run = subprocess.run(
            [os.path.join(build, "checker-validator"), os.path.join(source, "examples", "input.txt"),
             os.path.join(source, "examples", "answer.txt"), feedback, "decisions=" + journal],
            stdin=output, capture_output=True, timeout=60)
    with open(os.path.join(feedback, "judgemessage.txt"), encoding="utf-8") as message:
        return run.returncode, message.read()


def states(journal):
    with sqlite3.connect(journal) as db:
        return [row[0] for row in db.execute("SELECT state FROM pairs ORDER BY id")]


def seed(journal, count):
    """Adds `count` pending pairs, "line N = 'Abc'" against "LINEN='abc'",
    met in tests/N%7; the journal was made by a run of the adapter."""
    with sqlite3.connect(journal) as db:
        for n in range(1, count + 1):
            row = db.execute(
                "INSERT INTO pairs (output_line, answer_line, first_seen, last_seen, runs)"
                " VALUES (?, ?, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 1)",
                (("line %d = 'Abc'" % n).encode("cp866"), ("LINE%d='abc'" % n).encode("cp866")))
            db.execute("INSERT INTO sightings (pair_id, input, answer, run) VALUES (?, ?, ?, ?)",
                       (row.lastrowid, "tests/%02d.in" % (n % 7), "tests/%02d.ans" % (n % 7),
                        "/judgings/%d/feedback" % n))


def contest_round(build, source, work, browser, check):
    journal = os.path.join(work, "contest.sqlite")
    judge(build, source, work, journal)
    seed(journal, 250)
    server = subprocess.Popen([os.path.join(build, "checker-review"), journal], stdout=subprocess.PIPE, text=True)
    try:
        address = server.stdout.readline().strip()
        browser.get(address)
        pending = 'section.pair[data-state="pending"]'
        shown = browser.find_elements(By.CSS_SELECTOR, pending)
        check(len(shown) == 100, "100 pairs to a page: %d" % len(shown))
        pager = browser.find_element(By.CSS_SELECTOR, ".pager").text
        check("1–100 из 251" in pager and "1 из 3" in pager, "the pager: " + pager)
        # As the checker compares: spacing and case aside, the quoted letter differs.
        marks = [m.text for m in shown[1].find_elements(By.TAG_NAME, "mark")]
        check(marks == ["A", "a"], "the quoted letter marked: %s" % marks)

        browser.find_element(By.CSS_SELECTOR, 'a[rel="next"]').click()
        WebDriverWait(browser, 20).until(expected_conditions.text_to_be_present_in_element(
            (By.CSS_SELECTOR, ".pager"), "2 из 3"))
        first = browser.find_element(By.CSS_SELECTOR, pending).get_attribute("data-pair")
        check(first == "101", "the second page starts with pair 101: " + first)

        field = browser.find_element(By.CSS_SELECTOR, 'input[name="q"]')
        field.clear()
        field.send_keys("line 12")
        field.submit()
        WebDriverWait(browser, 20).until(expected_conditions.text_to_be_present_in_element(
            (By.CSS_SELECTOR, "h2#pending"), ": 11"))
        ids = [e.get_attribute("data-pair") for e in browser.find_elements(By.CSS_SELECTOR, pending)]
        check(len(ids) == 11, "the filter leaves pairs 13 and 121 to 130: %s" % ids)

        browser.find_element(By.CSS_SELECTOR, 'button[data-bulk="identical"]').click()
        WebDriverWait(browser, 20).until(expected_conditions.presence_of_element_located((By.ID, "decided")))
        with sqlite3.connect(journal) as db:
            decided = sorted(str(row[0]) for row in db.execute("SELECT id FROM pairs WHERE state = 'identical'"))
        check(decided == sorted(ids), "all shown decided at once: %s" % decided)
        rejudge = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "ul.rejudge li")]
        check(len(rejudge) == len(set(rejudge)) and len(rejudge) >= 6 and all("tests/" in t for t in rejudge),
              "the tests to rejudge, each once: %s" % rejudge)
        check(browser.find_element(By.CSS_SELECTOR, 'input[name="q"]').get_attribute("value") == "line 12",
              "the filter kept after the decision")
        check(not browser.find_elements(By.CSS_SELECTOR, pending), "no pending pair left under the filter")
    finally:
        server.send_signal(2)
        try:
            check(server.wait(timeout=20) == 0, "the contest page stops on Ctrl-C")
        except subprocess.TimeoutExpired:
            server.kill()
            check(False, "the contest page stops on Ctrl-C")


def start_browser(profile):
    chromium = find("chromium", "chromium-browser", "google-chrome")
    driver_path = find("chromedriver")
    if not chromium or not driver_path:
        skip("chromium or chromium-driver is not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1100,700"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        # Chromium refuses to start its sandbox as root.
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(executable_path=driver_path), options=options)


def press(browser, selector, wait_for_state):
    browser.find_element(By.CSS_SELECTOR, selector).click()
    WebDriverWait(browser, 20).until(expected_conditions.presence_of_element_located(
        (By.CSS_SELECTOR, 'section.pair[data-state="%s"]' % wait_for_state)))


def main():
    args = sys.argv[1:]
    screenshot = None
    if "--screenshot" in args:
        at = args.index("--screenshot")
        screenshot = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    build, source = (os.path.abspath(a) for a in args)
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAILED: " + what)

    work = tempfile.mkdtemp(prefix="checker-review-browser-")
    journal = os.path.join(work, "decisions.sqlite")
    server = browser = None
    try:
        code, message = judge(build, source, work, journal)
        check(code == 43, "first run rejected (exit %d)" % code)
        check("ждёт решения" in message, "first run names the pending pair: " + message)
        check(states(journal) == ["pending"], "one pending pair: %s" % states(journal))

        server = subprocess.Popen([os.path.join(build, "checker-review"), journal], stdout=subprocess.PIPE, text=True)
        address = server.stdout.readline().strip()
        check(address.startswith("http://127.0.0.1:") and "token=" in address, "address line: " + address)

        browser = start_browser(os.path.join(work, "profile"))
        browser.get(address)
        lines = browser.find_element(By.CSS_SELECTOR, 'section.pair[data-state="pending"] .lines').text
        check("name = 'Done'" in lines and "NAME='done'" in lines, "both lines shown: " + lines)
        if screenshot:
            browser.save_screenshot(screenshot)
            print("screenshot: " + screenshot)

        press(browser, 'button[data-decision="identical"]', "identical")
        check(states(journal) == ["identical"], "decided identical: %s" % states(journal))
        code, message = judge(build, source, work, journal)
        check(code == 42, "accepted once decided identical (exit %d): %s" % (code, message))

        press(browser, 'button[data-action="undo"]', "pending")
        press(browser, 'button[data-decision="different"]', "different")
        check(states(journal) == ["different"], "decided different: %s" % states(journal))
        code, message = judge(build, source, work, journal)
        check(code == 43 and "ждёт решения" not in message,
              "rejected once decided different (exit %d): %s" % (code, message))

        # Without the token the browser gets nothing but the refusal.
        browser.get(address.split("?")[0])
        check("script" not in browser.page_source and "pair-" not in browser.page_source, "no page without the token")

        contest_round(build, source, work, browser, check)
    finally:
        if browser:
            browser.quit()
        if server:
            server.send_signal(2)  # Ctrl-C
            try:
                check(server.wait(timeout=20) == 0, "the page stops on Ctrl-C")
            except subprocess.TimeoutExpired:
                server.kill()
                check(False, "the page stops on Ctrl-C")
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
