#!/usr/bin/python3
"""The review page in a real browser: headless Chromium through Selenium.

A jury's round trip with the bundled example that needs the operator: the
adapter's first run is rejected and leaves one pending pair; deciding it
identical on the page makes the next run accepted; taking that back and
deciding it different keeps the run rejected.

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
