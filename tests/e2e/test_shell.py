#!/usr/bin/python3
"""End-to-end cases of the shell: the main window, its web view, closing (also by a signal) and
browsing data."""

import os
import re
import signal
import threading
import unittest

import harness
from harness import APP_URL, Response, Session, holds_for, page, run, wait_for

BACKGROUND = (0x4F, 0x46, 0xE5)
DATA_DIR = "com.quizora.quizora"
DMABUF = "WEBKIT_DISABLE_DMABUF_RENDERER"
RELAY_NAME = "com.quizora.quizora.SingleInstance"

LOADED = page("report({loaded: true, href: location.href, secure: isSecureContext, sum: 6 * 7});")


def start_loaded(s: Session, env=None):
    """Starts the client, waits for its window and for the page's first report."""
    client = s.start_client(env)
    window = s.wait_window()
    loaded = s.wait_report()
    return client, window, loaded


def parse_cookie_file(text: str) -> dict[str, dict]:
    """Cookies of a Netscape-format cookie file, by name (the engine appends an eighth field,
    SameSite)."""
    cookies = {}
    for line in text.splitlines():
        http_only = line.startswith("#HttpOnly_")
        if http_only:
            line = line[len("#HttpOnly_"):]
        elif not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 7:
            continue
        domain, _subdomains, path, secure, expiry, name, value = fields[:7]
        cookies[name] = {"domain": domain, "path": path, "secure": secure == "TRUE",
                         "expiry": int(expiry), "value": value, "http_only": http_only}
    return cookies


def relay_name_owned(s: Session) -> bool:
    """Whether anyone owns the single-instance relay's name on the session's bus."""
    answer = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                  "--object-path", "/org/freedesktop/DBus",
                  "--method", "org.freedesktop.DBus.NameHasOwner", RELAY_NAME], s.base_env())
    return answer.strip() == "(true,)"


class ShellTest(unittest.TestCase):
    maxDiff = None

    def test_page_loads_over_https_and_runs_script(self):
        with Session({"/": LOADED}, name="load") as s:
            _, _, loaded = start_loaded(s)
            self.assertEqual(loaded, {"loaded": True, "href": APP_URL, "secure": True, "sum": 42})
            first = s.server.requests_for("/")[0]
            self.assertIn("text/html", first.headers.get("accept", ""))

    def test_window_title_size_and_minimum(self):
        with Session({"/": LOADED}, name="geometry") as s:
            _, window, _ = start_loaded(s)
            self.assertEqual(s.title(window), {"_NET_WM_NAME": "Quizora", "WM_NAME": "Quizora"})

            seen = []
            wait_for(lambda: seen.append(s.size(window)) or seen[-1] == (1280, 800), what=lambda:
                     f"inner size 1280x800 (last seen {seen[-1] if seen else None})")

            hints = s.size_hints(window)
            self.assertIn("minimum size: 900 by 600", hints)
            self.assertNotIn("maximum size", hints)

            # Asked to shrink below the minimum, the window goes down to the minimum and no
            # further.
            s.resize(window, 500, 400)
            wait_for(lambda: seen.append(s.size(window)) or seen[-1] != (1280, 800),
                     what="the resize request to take effect")
            holds_for(lambda: seen.append(s.size(window)) or
                      (seen[-1][0] >= 900 and seen[-1][1] >= 600), 0.5,
                      what=lambda: f"size at least 900x600 (seen {seen[-1]})")
            self.assertEqual(s.size(window), (900, 600))

    def test_window_is_known_by_the_launcher_entrys_name(self):
        # The desktop matches a window to its launcher entry by the class of its WM_CLASS on
        # X11 and by its application id on Wayland.
        entry = harness.REPO / "packaging" / "com.quizora.quizora.desktop"
        name = entry.name.removesuffix(".desktop")
        startup_class = re.search(r"^StartupWMClass=(.*)$", entry.read_text(), re.M).group(1)
        self.assertEqual(startup_class, name)
        with Session({"/": LOADED}, name="wm-class") as s:
            _, window, _ = start_loaded(s)
            if harness.WAYLAND:
                self.assertEqual(s.app_id(window), name)
                self.assertEqual(s.window_title(window), "Quizora")
                return
            # The instance name stays the program's, as do the window's titles.
            self.assertEqual(s.x("xprop", "-id", window, "WM_CLASS").strip(),
                             f'WM_CLASS(STRING) = "quizora", "{name}"')
            self.assertEqual(s.title(window), {"_NET_WM_NAME": "Quizora", "WM_NAME": "Quizora"})

    def test_background_colour_before_the_page_paints(self):
        release = threading.Event()
        held = Response(page("report({loaded: true});", style="html, body {background: #10B981}"),
                        hold=release)
        with Session({"/": held}, name="background") as s:
            s.start_client()
            window = s.wait_window()
            s.wait_request("/")  # the page is on its way but held by the server
            colours = []

            def centre_is(colour):
                colours.append(s.window_centre_pixel(window))
                return colours[-1] == colour
            wait_for(lambda: centre_is(BACKGROUND),
                     what=lambda: f"colour {BACKGROUND} (last seen {colours[-1:]})")
            holds_for(lambda: centre_is(BACKGROUND), 0.5,
                      what=lambda: f"colour {BACKGROUND} while the page is held "
                                   f"(seen {colours[-1]})")

            # Once the page arrives it replaces the background: the screenshot sees the window.
            release.set()
            s.wait_report()
            wait_for(lambda: centre_is((0x10, 0xB9, 0x81)),
                     what=lambda: f"the page's colour (last seen {colours[-1:]})")

    def test_page_title_does_not_change_window_title(self):
        # The second page is requested only after the client has taken in the first page's
        # title change (the engine delivers both in order), so the window title is looked at
        # after a title change that a faulty client would already have copied.
        first = page("document.title = 'Other';"
                     "report({title: document.title}).then(() => location.href = '/second');",
                     title="First")
        second = page("document.title = 'Second'; report({title: document.title});",
                      title="Other too")
        with Session({"/": first, "/second": second}, name="title") as s:
            _, window, loaded = start_loaded(s)
            self.assertEqual(loaded, {"title": "Other"})
            self.assertEqual(s.wait_report(), {"title": "Second"})
            titles = []
            holds_for(lambda: titles.append(s.title(window)) or
                      titles[-1] == {"_NET_WM_NAME": "Quizora", "WM_NAME": "Quizora"}, 1.0,
                      what=lambda: f"window title Quizora (seen {titles[-1]})")

    def test_close_button_ends_the_process_with_status_0(self):
        with Session({"/": LOADED}, name="close") as s:
            client, _, _ = start_loaded(s)
            s.close_window()
            self.assertEqual(client.wait_exit(), 0)
            self.assertEqual(s.find_windows(), [])

    def test_cookies_survive_a_restart(self):
        far = "Fri, 31 Dec 2100 23:59:59 GMT"
        set_by_page = page(
            f"document.cookie = 'page_cookie=p1; expires={far}; path=/; Secure';"
            "report({cookie: document.cookie});")
        served = Response(set_by_page, headers=[
            ("Set-Cookie", "server_cookie=s1; Max-Age=315360000; Path=/; Secure; HttpOnly")])
        with Session({"/": served}, name="cookies") as s:
            first, _, loaded = start_loaded(s)
            self.assertIn("page_cookie=p1", loaded["cookie"])
            s.close_window()
            self.assertEqual(first.wait_exit(), 0)

            cookie_file = s.data_home / DATA_DIR / "cookies"
            self.assertTrue(cookie_file.is_file(), f"{cookie_file} missing")
            stored = parse_cookie_file(cookie_file.read_text())
            self.assertEqual(stored.get("page_cookie", {}).get("value"), "p1", stored)
            self.assertEqual(stored.get("server_cookie", {}).get("value"), "s1", stored)
            self.assertTrue(stored["server_cookie"]["http_only"], stored)

            # Same HOME, new process: both cookies go out with the first request.
            s.start_client()
            again = s.wait_request("/", count=2)
            self.assertEqual(again.cookies(), {"page_cookie": "p1", "server_cookie": "s1"})
            self.assertIn("page_cookie=p1", s.wait_report()["cookie"])

    def test_sigterm_closes_as_the_close_button_does_and_ends_with_status_0(self):
        # A session logout. The page listens for close requests, which would hold the close
        # button back, and has set a cookie that must outlive the process.
        far = "Fri, 31 Dec 2100 23:59:59 GMT"
        holding = page(f"""
document.cookie = 'signal_cookie=t1; expires={far}; path=/; Secure';
(async () => {{
  const internals = window.__KITE_INTERNALS__;
  const handler = internals.transformCallback(() => report({{closeRequested: true}}));
  const id = await internals.invoke('plugin:event|listen', {{event: 'kite://close-requested',
      target: {{kind: 'Window', label: 'main'}}, handler}});
  report({{cookie: document.cookie, listening: id}});
}})().catch((e) => report({{failed: String(e)}}));
""")
        with Session({"/": holding}, name="sigterm") as s:
            client, _, loaded = start_loaded(s)
            self.assertEqual(loaded, {"cookie": "signal_cookie=t1", "listening": 0})
            self.assertTrue(relay_name_owned(s))
            s._spawn("dbus-monitor", ["dbus-monitor", "--session", "member='ReleaseName'"])
            monitor_log = s.logs / "dbus-monitor.log"
            wait_for(lambda: monitor_log.exists() and monitor_log.stat().st_size > 0,
                     what="dbus-monitor to start")

            os.kill(client.pid, signal.SIGTERM)
            self.assertEqual(client.wait_exit(), 0)
            self.assertEqual((client.stdout, client.stderr), ("", ""))
            self.assertEqual(s.find_windows(), [])
            # The relay gave its name back itself, on the exit path, before the process ended.
            self.assertFalse(relay_name_owned(s))
            released = re.compile(rf'member=ReleaseName\n\s*string "{re.escape(RELAY_NAME)}"')
            wait_for(lambda: released.search(monitor_log.read_text()),
                     what="the relay's ReleaseName call on the bus")

            s.start_client()
            again = s.wait_request("/", count=2)
            self.assertEqual(again.cookies(), {"signal_cookie": "t1"})

    def test_sigint_and_sighup_end_with_status_0_however_often_they_come(self):
        for sig in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name), Session({"/": LOADED}, name="signal") as s:
                client, _, _ = start_loaded(s)
                self.assertTrue(relay_name_owned(s))

                # Sent every millisecond until the client has ended: those that come while it
                # closes its window and runs its exit path must change nothing.
                sent = 0

                def ended():
                    nonlocal sent
                    if client.proc.poll() is not None:
                        return True
                    os.kill(client.pid, sig)  # not yet reaped, so still this client's pid
                    sent += 1
                    return False
                wait_for(ended, what=f"the client to end on {sig.name}", interval=0.001)
                self.assertGreater(sent, 1, "the client ended before a second signal")
                self.assertEqual(client.wait_exit(), 0)
                self.assertEqual(client.stderr, "")
                self.assertFalse(relay_name_owned(s))

    def test_dmabuf_renderer_variable(self):
        # The client sets the variable for the web engine before the engine starts. What a
        # process changes in its own environment after exec is not visible in its
        # /proc/PID/environ, so the value is read where the engine sees it: in the web and
        # network processes the client starts. They are read as soon as both exist: with the
        # variable "0" or empty the engine runs its DMA-BUF renderer, which this X server may
        # not support, so nothing after their start is relied on.
        for given, expected in ((None, "1"), ("0", "0"), ("", "")):
            with self.subTest(given=given), Session({"/": LOADED}, name="dmabuf") as s:
                client = s.start_client(env={DMABUF: given})

                def helpers():
                    s.check_client_running("before its web and network processes appeared")
                    found = (client.web_processes("WebKitWebProcess"),
                             client.web_processes("WebKitNetworkProcess"))
                    return found if all(found) else None
                web, network = wait_for(helpers, harness.START_TIMEOUT,
                                        "the web and network processes of the client")
                for pid in web + network:
                    env = harness.environ_of(pid)
                    self.assertIn(DMABUF, env, f"pid {pid} {harness.cmdline_of(pid)}")
                    self.assertEqual(env[DMABUF], expected, f"pid {pid}")

    def test_prints_nothing(self):
        with Session({"/": LOADED}, name="quiet") as s:
            client, _, _ = start_loaded(s)
            s.close_window()
            self.assertEqual(client.wait_exit(), 0)
            self.assertEqual(client.stdout, "")
            self.assertEqual(client.stderr, "")


if __name__ == "__main__":
    harness.main()
