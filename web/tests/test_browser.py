#!/usr/bin/python3
"""The web pages in a real browser: headless Chromium driven by Selenium,
against busybox httpd serving the CGI (scripts/web) over a scratch copy of
the sample database, which the tool reads and changes beside the browser.

  /usr/bin/python3 web/tests/test_browser.py --lua 5.1 --port 18080

Ends with 'N passed, N failed'; cases that need the browser are skipped,
and named, when Chromium cannot start."""

import argparse
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "out", "web", "tools", "qelvo")
SCRIPT = "/cgi-bin/qelvo"
HOSTILE = ["<img src=x onerror=\"window.pwned=1;alert(1)\">", "\"><script>window.pwned=2</script>"]


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Site:
    """A scratch database served on 127.0.0.1:port, with the tool beside it."""

    def __init__(self, work, port, lua, shim):
        self.db = os.path.join(work, "device.db")
        shutil.copy(os.path.join(ROOT, "examples", "tr181-device.db"), self.db)
        self.port, self.shim, self.work = port, shim, work
        self.origin = "http://127.0.0.1:%d" % port
        self.log = open(os.path.join(work, "httpd.log"), "w")
        command = [os.path.join(ROOT, "scripts", "web"), self.db, "--port", str(port), "--lua", lua]
        if shim:
            command = self.shim_server(work, lua)
        self.server = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        wait_for_port(port, self.server)

    def shim_server(self, work, lua):
        """scripts/web's layout, with web/tests/watch_shim.lua loaded first and short streams."""
        www = os.path.join(work, "www")
        os.makedirs(os.path.join(www, "cgi-bin"))
        launcher = os.path.join(www, "cgi-bin", "qelvo")
        with open(launcher, "w") as f:
            f.write("#!/usr/bin/lua%s\n" % lua)
            f.write("package.cpath = [==[%s/out/web/lua/%s/?.so;]==] .. package.cpath\n" % (ROOT, lua))
            f.write("dofile([==[%s/web/tests/watch_shim.lua]==])\n" % ROOT)
            f.write("QELVO_WEB = { db = [==[%s]==], eventSeconds = 3 }\n" % self.db)
            f.write("dofile([==[%s/web/qelvo.cgi]==])\n" % ROOT)
        os.chmod(launcher, 0o755)
        open(os.path.join(work, "httpd.conf"), "w").close()
        return ["busybox", "httpd", "-f", "-p", "127.0.0.1:%d" % self.port, "-h", www, "-c",
                os.path.join(work, "httpd.conf")]

    def url(self, query=""):
        return self.origin + SCRIPT + (("?" + query) if query else "")

    def object_url(self, name):
        return self.url("o=" + urllib.parse.quote(name, safe=""))

    def tool(self, *args, ok=True):
        run = subprocess.run([TOOL] + list(args), capture_output=True, text=True)
        if ok and run.returncode != 0:
            raise Failure("qelvo %s: %s" % (" ".join(args), run.stderr.strip()))
        return run

    def get(self, obj, param):
        run = self.tool("get", self.db, obj, param, ok=False)
        return run.stdout.rstrip("\n") if run.returncode == 0 else None

    def set(self, obj, param, value):
        self.tool("set", self.db, obj, param, "--", value)

    def content(self):
        with open(self.db, "rb") as f:
            return f.read()

    def stop(self):
        self.server.terminate()
        self.server.wait()
        self.log.close()


def free_ports():
    """Two free neighbouring ports on the loopback: the site's and the attacker's."""
    for _ in range(50):
        with socket.socket() as a:
            a.bind(("127.0.0.1", 0))
            port = a.getsockname()[1]
            if port >= 65535:
                continue
            with socket.socket() as b:
                try:
                    b.bind(("127.0.0.1", port + 1))
                except OSError:
                    continue
            return port
    raise Failure("no two free ports")


def wait_for_port(port, process, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            raise Failure("the server on port %d ended with %d" % (port, process.returncode))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise Failure("nothing listens on port %d" % port)


def request(site, method, query="", body=None, headers=None):
    """One plain HTTP request: (status, headers as a dict, body text)."""
    c = http.client.HTTPConnection("127.0.0.1", site.port, timeout=10)
    h = {"Host": "127.0.0.1:%d" % site.port}
    if body is not None:
        h["Content-Type"] = "application/x-www-form-urlencoded"
    h.update(headers or {})
    c.request(method, SCRIPT + (("?" + query) if query else ""), body=body, headers=h)
    r = c.getresponse()
    text = r.read().decode("utf-8", "replace")
    c.close()
    return r.status, {k.lower(): v for k, v in r.getheaders()}, text


def start_browser(work, script=True):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    if not script:
        options.add_experimental_option("prefs", {"profile.managed_default_content_settings.javascript": 2})
    options.binary_location = os.environ.get("QELVO_CHROMIUM", "/usr/bin/chromium")  # another to try the skip
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + os.path.join(work, "profile" if script else "profile-no-script"),
                 "--window-size=1200,900"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # root has no user namespace sandbox to give up
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


# ---- The cases -----------------------------------------------------------------


def wait(browser, condition, seconds=5, what="the page"):
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait

    # The page may be between two loads: an element gone or not there yet, or
    # the driver's script context gone with the old page.
    ignored = (WebDriverException, IndexError, Failure)
    try:
        return WebDriverWait(browser, seconds, poll_frequency=0.05, ignored_exceptions=ignored).until(condition)
    except Exception as problem:
        seen = "" if type(problem).__name__ == "TimeoutException" else " (%s: %s)" % (
            type(problem).__name__, str(problem).splitlines()[0] if str(problem) else "")
        try:
            shown = "%s: %s" % (browser.current_url, by_css(browser, "main")[0].text[:200].replace("\n", " | "))
        except Exception as e:
            shown = "(the page: %s)" % e
        raise Failure("%s: not within %g s%s; at %s" % (what, seconds, seen, shown))


def by_css(browser, css):
    from selenium.webdriver.common.by import By

    return browser.find_elements(By.CSS_SELECTOR, css)


def row_input(browser, param):
    rows = [r for r in by_css(browser, "tr[data-param]") if r.get_attribute("data-param") == param]
    check(len(rows) == 1, "one row for parameter %r (found %d)" % (param, len(rows)))
    return rows[0].find_element("css selector", "input[name=v]")


def status_text(browser):
    return by_css(browser, "#status")[0].text


def case_browse_and_filter(site, browser):
    from selenium.webdriver.common.keys import Keys

    browser.get(site.url())
    count = by_css(browser, "#count")[0].text
    check(count.startswith("1199 objects, page 1 of 24"), "the list's count: %r" % count)
    check(len(by_css(browser, "ul.objects li")) == 50, "50 objects a page")
    by_css(browser, "a[rel=next]")[0].click()
    wait(browser, lambda b: "page 2 of 24" in by_css(b, "#count")[0].text, what="the next page")
    # The filter, typed and sent from the keyboard: the tool's "contains" rule.
    field = by_css(browser, "#q")[0]
    field.clear()
    field.send_keys("WiFi.Radio", Keys.ENTER)
    wait(browser, lambda b: "contains" in by_css(b, "#count")[0].text, what="the filtered list")
    names = [a.text for a in by_css(browser, "ul.objects a")]
    check(names == ["Device.WiFi.Radio.1.Stats.", "Device.WiFi.Radio.2.Stats."], "filtered: %r" % names)
    by_css(browser, "ul.objects a")[1].click()
    wait(browser, lambda b: by_css(b, "h1")[0].text == "Device.WiFi.Radio.2.Stats.", what="the object's page")


def save(site, browser, param, value):
    """A value typed into Device.Time.'s page and sent by Enter, then found in the file."""
    from selenium.webdriver.common.keys import Keys

    browser.get(site.object_url("Device.Time."))
    field = row_input(browser, param)
    field.clear()
    field.send_keys(value, Keys.ENTER)
    wait(browser, lambda b: status_text(b) == "Saved.", what="Saved. (%s)" % param)
    check(site.get("Device.Time.", param) == value, "the value in the file")


def case_change_value(site, browser):
    from selenium.webdriver.common.keys import Keys

    save(site, browser, "NTPServer1", "pool.example.org")
    check(row_input(browser, "NTPServer1").get_attribute("value") == "pool.example.org", "the value shown")
    # A value longer than the file's records take: the module's words, next to the field.
    before = site.content()
    field = row_input(browser, "NTPServer1")
    field.clear()
    field.send_keys("x" * 200, Keys.ENTER)
    problem = wait(browser, lambda b: by_css(b, "#ev3"), what="the value's problem")[0].text
    check("127" in problem, "the refusal: %r" % problem)  # the module's words, which give the limit
    check(row_input(browser, "NTPServer1").get_attribute("aria-describedby") == "ev3", "tied to the field")
    check(site.content() == before, "nothing written for a value too long")


def case_add_and_delete(site, browser):
    browser.get(site.object_url("Device.Time."))
    by_css(browser, "#add-name")[0].send_keys("WebAdded")
    by_css(browser, "#add-value")[0].send_keys("42")
    by_css(browser, ".add button")[0].click()
    wait(browser, lambda b: status_text(b) == "Added.", what="Added.")
    check(site.get("Device.Time.", "WebAdded") == "42", "the added parameter in the file")
    # A name the file cannot carry: the store's words, next to the name field.
    before = site.content()
    by_css(browser, "#add-name")[0].send_keys("a=b")
    by_css(browser, ".add button")[0].click()
    problem = wait(browser, lambda b: by_css(b, "#add-name-problem"), what="the name's problem")[0].text
    check("a=b" in problem, "the refusal: %r" % problem)  # the module's words, which name the text
    check(by_css(browser, "#add-name")[0].get_attribute("aria-describedby") == "add-name-problem", "tied to the field")
    check(site.content() == before, "nothing written for a=b")
    # Delete, through its confirmation.
    row = [r for r in by_css(browser, "tr[data-param]") if r.get_attribute("data-param") == "WebAdded"][0]
    row.find_element("css selector", "a.delete").click()
    wait(browser, lambda b: by_css(b, "#confirm") and "WebAdded" in by_css(b, "main")[0].text, what="the confirmation")
    check(site.get("Device.Time.", "WebAdded") == "42", "nothing deleted before the confirmation")
    by_css(browser, "#confirm")[0].click()
    wait(browser, lambda b: status_text(b) == "Deleted.", what="Deleted.")
    check(site.get("Device.Time.", "WebAdded") is None, "the parameter gone from the file")


def case_conflict(site, browser):
    browser.get(site.object_url("Device.Time."))
    field = row_input(browser, "NTPServer2")
    field.clear()
    field.send_keys("mine")  # typed before the other writer's change: the live page leaves it alone
    site.set("Device.Time.", "NTPServer2", "theirs")
    time.sleep(0.6)
    row_input(browser, "NTPServer2").submit()
    problem = wait(browser, lambda b: by_css(b, "#ev4"), what="the conflict's message")[0].text
    check("Someone else changed" in problem and '"theirs"' in problem, "the conflict: %r" % problem)
    check(row_input(browser, "NTPServer2").get_attribute("value") == "theirs", "the current value shown")
    check(site.get("Device.Time.", "NTPServer2") == "theirs", "the other writer's value kept")
    # A deletion confirmed after another writer changed the value.
    browser.get(site.object_url("Device.Time.") + "&delete=NTPServer2")
    site.set("Device.Time.", "NTPServer2", "theirs again")
    by_css(browser, "#confirm")[0].click()
    wait(browser, lambda b: "Someone else changed" in status_text(b), what="the deletion's conflict")
    check(site.get("Device.Time.", "NTPServer2") == "theirs again", "the parameter kept")
    # An object removed by another writer while its page was open.
    obj = "Device.WiFi.Radio.1.Stats."
    browser.get(site.object_url(obj))
    site.tool("del", site.db, obj)
    before = site.content()
    by_css(browser, "input[name=v]")[0].submit()
    wait(browser, lambda b: 'no object named "%s"' % obj in by_css(b, "main")[0].text, what="the missing object")
    check(site.content() == before, "nothing written for a missing object")


def case_hostile_values(site, browser):
    for i, text in enumerate(HOSTILE):
        site.set("Device.Time.", "NTPServer%d" % (3 + i), text)
    site.set("Device.Time.", "<script>alert(1)</script>", "x")  # a name cannot hold '='

    site.tool("set", site.db, HOSTILE[1], "P", "v", "--create")
    for url in [site.object_url("Device.Time."), site.url("q=" + urllib.parse.quote("script")),
                site.object_url(HOSTILE[1])]:
        browser.get(url)
        time.sleep(0.5)  # the live script runs too
        check(not browser.execute_script("return window.pwned"), "a script ran at %s" % url)
        check(not by_css(browser, "main img, main script"), "markup from the file became elements at %s" % url)
        try:
            browser.switch_to.alert.dismiss()
            raise Failure("an alert opened at %s" % url)
        except Failure:
            raise
        except Exception:
            pass
    browser.get(site.object_url("Device.Time."))
    for i, text in enumerate(HOSTILE):
        check(row_input(browser, "NTPServer%d" % (3 + i)).get_attribute("value") == text, "shown as text: %r" % text)
    names = [r.get_attribute("data-param") for r in by_css(browser, "tr[data-param]")]
    check("<script>alert(1)</script>" in names, "a hostile parameter name as text")
    browser.get(site.url("q=" + urllib.parse.quote("script")))
    check(HOSTILE[1] in [a.text for a in by_css(browser, "ul.objects a")], "a hostile object name as text")


def case_refused_posts(site, browser):
    """A change without the token, and one from another origin, refused with nothing written."""
    status, headers, _ = request(site, "GET", "o=Device.Time.")
    cookie = headers["set-cookie"].split(";")[0]
    token = cookie.split("=", 1)[1]
    hexed = lambda s: s.encode().hex()
    form = {"a": "set", "o": hexed("Device.Time."), "n": "1", "p": hexed("Enable"),
            "was": hexed(site.get("Device.Time.", "Enable")), "v": "refused"}
    before = site.content()
    cases = [
        ("no token", dict(form), {"Origin": site.origin, "Cookie": cookie}),
        ("wrong token", dict(form, token="0" * 32), {"Origin": site.origin, "Cookie": cookie}),
        ("another origin", dict(form, token=token), {"Origin": "http://attacker.example", "Cookie": cookie}),
        ("no origin", dict(form, token=token), {"Cookie": cookie}),
    ]
    for what, fields, headers in cases:
        status, _, text = request(site, "POST", body=urllib.parse.urlencode(fields), headers=headers)
        check(status == 403 and "Nothing was written" in text, "%s: %d" % (what, status))
        check(site.content() == before, "%s: the file changed" % what)
    status, _, _ = request(site, "POST", body=urllib.parse.urlencode(dict(form, token=token, v="true")),
                           headers={"Origin": site.origin, "Cookie": cookie})
    check(status == 303 and site.get("Device.Time.", "Enable") == "true", "the same change with token and origin")
    # Another name for this server (DNS rebinding) is not answered at all.
    status, _, _ = request(site, "GET", headers={"Host": "attacker.example:%d" % site.port})
    check(status == 421, "another host name: %d" % status)
    for method in ["PUT", "DELETE"]:
        check(request(site, method)[0] == 405, method)
    if browser is None:
        return
    # From a real page of another origin, with the right token even.
    before = site.content()
    attack = os.path.join(site.attack_dir, "attack.html")
    with open(attack, "w") as f:
        fields = "".join('<input type="hidden" name="%s" value="%s">' % (k, v)
                         for k, v in dict(form, token=browser.get_cookie("qelvo_token")["value"]).items())
        f.write('<!DOCTYPE html><form method="post" action="%s">%s<button id="go">go</button></form>'
                % (site.url(), fields))
    browser.get("http://127.0.0.1:%d/attack.html" % site.attack_port)
    by_css(browser, "#go")[0].click()
    wait(browser, lambda b: "another origin" in by_css(b, "body")[0].text, what="the cross-origin change refused")
    check(site.content() == before, "the cross-origin change written")


def case_headers(site, browser):
    status, headers, text = request(site, "GET")
    check(status == 200, "the list: %d" % status)
    want = {"content-type": "text/html; charset=utf-8", "x-frame-options": "DENY",
            "x-content-type-options": "nosniff", "cache-control": "no-store", "referrer-policy": "same-origin"}
    for name, value in want.items():
        check(headers.get(name) == value, "%s: %r" % (name, headers.get(name)))
    csp = headers.get("content-security-policy", "")
    check("script-src 'self'" in csp and "frame-ancestors 'none'" in csp and "unsafe-inline" not in csp, csp)
    cookie = headers.get("set-cookie", "")
    check("SameSite=Strict" in cookie and "HttpOnly" in cookie, "the cookie: %r" % cookie)
    check("<script>" not in text and "onclick" not in text, "inline script in the page")


def case_live(site, browser):
    browser.get(site.object_url("Device.Time."))
    time.sleep(1.0)  # the page's script has started
    # With the stand-in feed, a second change after its stream has ended and
    # the browser has opened the next.
    for delay in [0, 3.5] if site.shim else [0]:
        time.sleep(delay)
        value = "live-%d" % time.time_ns()
        started = time.time()
        site.set("Device.Time.", "CurrentLocalTime", value)
        wait(browser, lambda b: row_input(b, "CurrentLocalTime").get_attribute("value") == value, seconds=1.0,
             what="the live change on the open page")
        seen = time.time() - started
    check(value in status_text(browser), "the change said: %r" % status_text(browser))
    mechanism = by_css(browser, "main")[0].get_attribute("data-live")
    print("   live change seen after %.0f ms (%s)" % (seen * 1000, mechanism))
    if site.shim:
        check(mechanism == "events", "the page follows the event stream: %r" % mechanism)


def case_without_script(site, browser):
    """Every page works with JavaScript off: change, add, delete (in a browser of its own)."""
    from selenium.webdriver.common.keys import Keys

    browser = start_browser(site.work, script=False)
    try:
        save(site, browser, "LocalTimeZone", "CET-1")
        site.set("Device.Time.", "LocalTimeZone", "CET-1 elsewhere")
        time.sleep(1)
        check(row_input(browser, "LocalTimeZone").get_attribute("value") == "CET-1", "the page's script is off")
        by_css(browser, "#add-name")[0].send_keys("NoScript")
        by_css(browser, "#add-value")[0].send_keys("1", Keys.ENTER)
        wait(browser, lambda b: status_text(b) == "Added.", what="Added. without script")
        browser.get(site.object_url("Device.Time.") + "&delete=NoScript")
        by_css(browser, "#confirm")[0].click()
        wait(browser, lambda b: status_text(b) == "Deleted.", what="Deleted. without script")
        check(site.get("Device.Time.", "NoScript") is None, "the parameter gone")
    finally:
        browser.quit()


def case_usable(site, browser):
    """Keyboard first (the skip link, then the fields in order), labels, a phone's width."""
    from selenium.webdriver.common.keys import Keys

    browser.get(site.object_url("Device.Time."))
    active = lambda: browser.switch_to.active_element
    by_css(browser, "body")[0].send_keys(Keys.TAB)
    check(active().get_attribute("class") == "skip", "the first tab stop is the skip link")
    active().send_keys(Keys.ENTER)
    stops = []
    for _ in range(4):
        browser.switch_to.active_element.send_keys(Keys.TAB)
        stops.append(active().get_attribute("id") or active().text)
    check("v1" in stops and stops.index("v1") < len(stops) - 1, "the first value field by keyboard: %r" % stops)
    browser.set_window_size(360, 740)
    try:
        for url in [site.url(), site.object_url("Device.Time.")]:
            browser.get(url)
            width = browser.execute_script("return document.documentElement.scrollWidth")
            check(width <= 360, "%s is %d px wide at a phone's 360" % (url, width))
        # Every input has a label.
        unlabelled = browser.execute_script(
            "return Array.from(document.querySelectorAll('input:not([type=hidden])'))"
            ".filter(i => !i.labels || i.labels.length == 0).map(i => i.name)")
        check(not unlabelled, "inputs without a label: %r" % unlabelled)
    finally:
        browser.set_window_size(1200, 900)


BROWSER_CASES = [case_browse_and_filter, case_change_value, case_add_and_delete, case_conflict, case_hostile_values,
                 case_refused_posts, case_live, case_without_script, case_usable]
PLAIN_CASES = [case_headers]  # no browser needed; case_refused_posts runs its plain half without one


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lua", default="5.4")
    parser.add_argument("--watch-shim", action="store_true",
                        help="the live case alone, over web/tests/watch_shim.lua's stand-in change feed")
    parser.add_argument("--port", type=int, default=0, help="the site's; the next one serves another origin")
    args = parser.parse_args()
    args.port = args.port or free_ports()
    work = tempfile.mkdtemp(prefix="qelvo-web.")
    passed, failed, skipped = 0, 0, []
    site = browser = attacker = None
    try:
        site = Site(work, args.port, args.lua, args.watch_shim)
        site.attack_dir, site.attack_port = os.path.join(work, "attacker"), args.port + 1
        os.makedirs(site.attack_dir)
        open(os.path.join(work, "attacker.conf"), "w").close()
        attacker = subprocess.Popen(["busybox", "httpd", "-f", "-p", "127.0.0.1:%d" % site.attack_port, "-h",
                                     site.attack_dir, "-c", os.path.join(work, "attacker.conf")])
        wait_for_port(site.attack_port, attacker)
        try:
            browser = start_browser(work)
        except Exception as e:
            reason = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__
            skipped = [c for c in BROWSER_CASES if c is not case_refused_posts]
            print("web: Chromium cannot start (%s): SKIPPED the browser cases %s; refused_posts runs without "
                  "its page of another origin" % (reason, ", ".join(c.__name__[5:] for c in skipped)))
        cases = [case_live] if args.watch_shim else PLAIN_CASES + BROWSER_CASES
        for case in cases:
            if case in skipped:
                continue
            try:
                case(site, browser)
                passed += 1
                print("   ok   %s (Lua %s)" % (case.__name__[5:], args.lua))
            except Exception as e:
                failed += 1
                print("   FAIL %s (Lua %s): %s" % (case.__name__[5:], args.lua, e))
                if not isinstance(e, Failure):
                    traceback.print_exc()
    finally:
        if browser is not None:
            browser.quit()
        if attacker is not None:
            attacker.terminate()
            attacker.wait()
        if site is not None:
            site.stop()
            if failed:
                with open(os.path.join(work, "httpd.log")) as f:
                    sys.stdout.write(f.read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed, %d skipped" % (passed, failed, len(skipped)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
