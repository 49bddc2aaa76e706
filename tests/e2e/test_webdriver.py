#!/usr/bin/python3
"""End-to-end cases of WebDriver: the real client driven by Debian's WebKitWebDriver.

The driver listens on a free loopback port and starts the client itself, as its browser binary
(capability "webkitgtk:browserOptions"). The cases speak plain W3C WebDriver over HTTP with the
standard library. The driver needs webkit2gtk-driver (scripts/install-deps test).
"""

import base64
import json
import shlex
import shutil
import socket
import struct
import subprocess
import threading
import unittest
import urllib.error
import urllib.request
import zlib
from pathlib import Path

import harness
from harness import APP_URL, HarnessError, Session, page, wait_for

DRIVER = shutil.which("WebKitWebDriver", path="/usr/bin:/usr/local/bin")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the W3C key of an element reference
GREEN = (0x10, 0xB9, 0x81)
# What a driven client needs in the driver's environment: automation on, and the engine's
# DMA-BUF renderer kept on (the client turns it off by default), without which the engine never
# answers a screenshot.
DRIVEN_ENV = {"KITE_WEBVIEW_AUTOMATION": "true", "WEBKIT_DISABLE_DMABUF_RENDERER": "0"}
# An argument a driver set-up might pass; it is no deep link and changes nothing at start.
DRIVER_ARGS = ["--automation"]

LOADED = page("report({loaded: true, webdriver: navigator.webdriver});")
# How long a session that should not start is given: a driven start takes a few seconds.
NO_SESSION_WAIT = 20.0

DRIVEN = page(
    "document.getElementById('go').addEventListener('click', e => {"
    "  document.getElementById('go').textContent = 'clicked';"
    "  report({clicked: true, trusted: e.isTrusted});"
    "});",
    title="Driven page",
    style="html, body {margin: 0; height: 100%; background: #10B981}"
          " #go {position: absolute; left: 40px; top: 40px; width: 200px; height: 60px;"
          " background: #fff; color: #000; font-size: 24px}",
    body="<button id=go>go</button>")


def free_port() -> int:
    with socket.socket() as s:
        s.bind((harness.HOST, 0))
        return s.getsockname()[1]


class WebDriverError(HarnessError):
    def __init__(self, status: int, value):
        self.status, self.value = status, value
        super().__init__(f"WebDriver answered {status}: {json.dumps(value)[:500]}")


class Driver:
    """One WebKitWebDriver on loopback, started in the case's session with `env` added."""

    def __init__(self, s: Session, env: dict[str, str]):
        self.session = s
        for attempt in range(3):  # the free port may be taken before the driver binds it
            self.port = free_port()
            self.base = f"http://{harness.HOST}:{self.port}"
            self.proc = self._start(env, attempt)
            try:
                wait_for(self._ready, harness.START_TIMEOUT, "WebKitWebDriver to answer")
                return
            except harness.GaveUp:
                continue
        raise HarnessError("WebKitWebDriver did not start")

    def _start(self, env: dict[str, str], attempt: int) -> subprocess.Popen:
        log = self.session.logs / f"webdriver{attempt}.log"
        self.session._log_files.append(log)
        full_env = {**self.session.base_env(), **env}
        with open(log, "ab") as out:
            proc = subprocess.Popen(
                harness.DIE_WITH_HARNESS + [DRIVER, f"--port={self.port}",
                                            f"--host={harness.HOST}"],
                env=full_env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                cwd=self.session.home, start_new_session=True)
        self.session._procs.append((f"webdriver{attempt}", proc))
        return proc

    def _ready(self) -> bool:
        if self.proc.poll() is not None:
            raise harness.GaveUp(f"WebKitWebDriver ended with {self.proc.returncode}")
        try:
            return self.call("GET", "/status").get("ready") is True
        except (OSError, WebDriverError):
            return False

    def call(self, method: str, path: str, body=None, timeout: float = 60.0):
        """One W3C command; returns its "value", raises WebDriverError for an error answer."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.loads(answer.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.code, json.loads(e.read() or b"null")["value"]) from None

    def new_session(self, binary: str, args: list[str], timeout: float = 60.0,
                    browser_name: str | None = None) -> dict:
        """`browser_name`: the "browserName" capability, which client libraries send."""
        match = {"webkitgtk:browserOptions": {"binary": binary, "args": args}}
        if browser_name:
            match["browserName"] = browser_name
        return self.call("POST", "/session", {"capabilities": {"alwaysMatch": match}}, timeout)

    def clients(self, binary: str) -> list[int]:
        return [p for p in harness.descendants_of(self.proc.pid)
                if harness.cmdline_of(p)[:1] == [binary]]


def status_recorder(s: Session) -> tuple[str, Path]:
    """A browser binary for the driver that runs the test build with the driver's arguments
    and writes its exit status to a file. The driver is the client's parent and reaps it; the
    recorder keeps the status for the case. Returns the recorder's path and the status file."""
    client = str(harness.client_binary())
    status = s.root / "client-status"
    recorder = s.root / "client-recorder"
    recorder.write_text(f'#!/bin/sh\n{shlex.quote(client)} "$@"\n'
                        f'echo $? > {shlex.quote(str(status))}\n')
    recorder.chmod(0o755)
    return str(recorder), status


def decode_png(data: bytes) -> tuple[int, int, list[bytes]]:
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG, non-interlaced."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise HarnessError("the screenshot is not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise HarnessError(f"unexpected PNG format {header}")
    channels = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, up_left = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + pred) & 0xFF
        previous = line
        rows.append(bytes(b for i in range(0, stride, channels) for b in line[i:i + 3]))
    return width, height, rows


def colour_counts(rows: list[bytes], step: int = 4) -> dict[tuple[int, int, int], int]:
    """Pixel colours of a sample grid (every `step`-th pixel of every `step`-th row)."""
    counts: dict[tuple[int, int, int], int] = {}
    for row in rows[::step]:
        for i in range(0, len(row), 3 * step):
            rgb = tuple(row[i:i + 3])
            counts[rgb] = counts.get(rgb, 0) + 1
    return counts


class SessionAttempt:
    """A new-session request running in the background; `created` is its answer once it
    succeeded, `error` what ended it otherwise."""

    def __init__(self, driver: Driver, binary: str, args: list[str]):
        self.created, self.error = None, None

        def attempt():
            try:
                self.created = driver.new_session(binary, args, timeout=NO_SESSION_WAIT + 30)
            except (OSError, WebDriverError) as e:
                self.error = e
        self.thread = threading.Thread(target=attempt, daemon=True)
        self.thread.start()


def invoke_script(command: str) -> str:
    """An "execute async script" body that calls a bridge command and answers its result, or
    {"error": ...} when it is refused."""
    return ("const done = arguments[arguments.length - 1];"
            f"window.__KITE_INTERNALS__.invoke({json.dumps(command)})"
            ".then(done, e => done({error: String(e)}));")


@unittest.skipUnless(DRIVER, "WebKitWebDriver is not installed (package webkit2gtk-driver)")
class WebDriverTest(unittest.TestCase):
    maxDiff = None

    def test_session_drives_the_client_and_deleting_it_ends_the_client(self):
        with Session({"/": DRIVEN}, name="webdriver") as s:
            driver = Driver(s, DRIVEN_ENV)
            recorder, status = status_recorder(s)
            created = driver.new_session(recorder, DRIVER_ARGS, browser_name="Quizora")
            sid = created["sessionId"]
            # The client tells the driver who it is, the name a client library asks for.
            self.assertEqual((created["capabilities"]["browserName"],
                              created["capabilities"]["browserVersion"]), ("Quizora", "6.4.9"))
            binary = str(harness.client_binary())
            clients = driver.clients(binary)
            self.assertEqual(len(clients), 1, "one client under the driver")
            self.assertEqual(harness.cmdline_of(clients[0]), [binary, *DRIVER_ARGS])
            s.wait_window()

            # The configured address, loaded as at any start, in the one window there is.
            self.assertEqual(driver.call("GET", f"/session/{sid}/url"), APP_URL)
            self.assertEqual(driver.call("GET", f"/session/{sid}/title"), "Driven page")
            self.assertEqual(len(driver.call("GET", f"/session/{sid}/window/handles")), 1)
            self.assertEqual(s.find_windows(), [s.wait_window()])
            self.assertEqual(driver.call("POST", f"/session/{sid}/execute/sync", {
                "script": "return [window.isKite, navigator.webdriver]", "args": []}),
                [True, True])

            # The bridge answers scripts of the driver as it answers the page's own; the
            # driver's argument did not become a deep link.
            run_async = lambda command: driver.call(  # noqa: E731
                "POST", f"/session/{sid}/execute/async",
                {"script": invoke_script(command), "args": []})
            self.assertEqual(run_async("plugin:app|name"), "Quizora")
            self.assertIsNone(run_async("plugin:deep-link|get_current"))

            # A click is real input: the page sees a trusted event.
            found = driver.call("POST", f"/session/{sid}/element",
                                {"using": "css selector", "value": "#go"})
            self.assertIn(ELEMENT, found, f"an element reference: {found}")
            driver.call("POST", f"/session/{sid}/element/{found[ELEMENT]}/click", {})
            self.assertEqual(s.wait_report(), {"clicked": True, "trusted": True})

            # A screenshot shows what the page drew. Until the engine has composited the
            # frame after the click, a snapshot may show only the web view's background, so
            # the case asks again until the page's own colours are there.
            seen = []

            def screenshot_shows_the_page():
                width, height, rows = decode_png(
                    base64.b64decode(driver.call("GET", f"/session/{sid}/screenshot")))
                counts = colour_counts(rows)
                seen[:] = sorted(counts)[:10]
                return (width * height > 0 and (255, 255, 255) in counts
                        and counts.get(GREEN, 0) > sum(counts.values()) // 2)
            wait_for(screenshot_shows_the_page, harness.TIMEOUT,
                     lambda: f"a screenshot mostly of the page's green with the white button;"
                             f" colours seen {seen}")

            # There is no second window to give: the request fails and the session goes on.
            with self.assertRaises(WebDriverError) as refused:
                driver.call("POST", f"/session/{sid}/window/new", {"type": "window"})
            self.assertEqual(refused.exception.status, 500)
            self.assertEqual(driver.call("GET", f"/session/{sid}/title"), "Driven page")
            self.assertEqual(len(s.find_windows()), 1)

            driver.call("DELETE", f"/session/{sid}")
            wait_for(lambda: status.exists() and status.read_text().strip(), harness.TIMEOUT,
                     "the client to end")
            self.assertEqual(status.read_text().strip(), "0")
            wait_for(lambda: not harness.descendants_of(driver.proc.pid), harness.TIMEOUT,
                     "the client's processes to end")

    def test_without_the_variable_no_session_starts(self):
        # Nothing in the client answers the driver: WebKitWebDriver waits for an automation
        # session that never starts (it sets no deadline of its own), while the client runs
        # as at any start.
        with Session({"/": LOADED}, name="webdriver-off") as s:
            driver = Driver(s, {})
            recorder, status = status_recorder(s)
            attempt = SessionAttempt(driver, recorder, DRIVER_ARGS)
            self.assertEqual(s.wait_report(), {"loaded": True, "webdriver": False})
            s.wait_window()
            attempt.thread.join(NO_SESSION_WAIT)
            self.assertIsNone(attempt.created, "a session started without the variable")
            self.assertEqual(len(driver.clients(str(harness.client_binary()))), 1)
            self.assertFalse(status.exists(), "the client ended")

    def test_with_a_copy_running_the_driven_copy_relays_and_ends(self):
        # The copy the driver starts finds the running one on the session bus, hands its
        # command line over and ends with status 0; the running copy is not taken over and no
        # session starts. Drivers need a session bus of their own (see the README).
        with Session({"/": LOADED}, name="webdriver-relay") as s:
            first = s.start_client()
            s.wait_window()
            self.assertEqual(s.wait_report(), {"loaded": True, "webdriver": False})
            driver = Driver(s, {"KITE_WEBVIEW_AUTOMATION": "true"})
            recorder, status = status_recorder(s)
            attempt = SessionAttempt(driver, recorder, DRIVER_ARGS)
            wait_for(lambda: status.exists() and status.read_text().strip(), harness.TIMEOUT,
                     "the driven copy to end")
            self.assertEqual(status.read_text().strip(), "0")
            attempt.thread.join(NO_SESSION_WAIT)
            self.assertIsNone(attempt.created, "a session started in the running copy")
            self.assertTrue(first.running())
            self.assertEqual(len(s.find_windows()), 1)


if __name__ == "__main__":
    harness.main()
