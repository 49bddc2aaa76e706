#!/usr/bin/python3
"""End-to-end cases of the input that reaches the web view without passing through the page:
files dropped on the window by a real XDND drag (drag_source.py, driven by xdotool), the mouse's
back and forward side buttons, and downloads from the test server."""

import json
import os
import unittest
from pathlib import Path

import harness
from harness import Response, Session, holds_for, page, wait_for

HERE = Path(__file__).resolve().parent
DRAG_SOURCE = HERE / "drag_source.py"
DROP_EVENTS = ["kite://drag-enter", "kite://drag-over", "kite://drag-drop", "kite://drag-leave"]

# The page subscribes to the drop events as its web view (target Webview "main": drops on the
# main window are addressed to the label "main" as a whole, which a window-only address would not
# reach) and reports each delivery with a running
# number, so that the case can put reports that raced each other back in order. A page that is
# replaced (a dropped file opened in its place) says so on its way out.
DROP_PAGE = page("""
(async () => {
  const internals = window.__KITE_INTERNALS__;
  let seq = 0;
  for (const event of %s) {
    const handler = internals.transformCallback((message) =>
        report({seq: seq++, event: message.event, payload: message.payload}));
    await internals.invoke('plugin:event|listen',
                           {event, target: {kind: 'Webview', label: 'main'}, handler});
  }
  window.addEventListener('pagehide', () =>
      navigator.sendBeacon('/report', JSON.stringify({unloaded: location.href})));
  report({ready: true});
})().catch((e) => report({failed: String(e && e.stack || e)}));
""" % json.dumps(DROP_EVENTS), style="html, body {margin: 0; height: 100%}")

# Mouse presses and releases, reported with the fields the shell fills in; the
# page cancels "mouseup" when its address asks for it. Every page shown (also from the page
# cache, after going back or forward) reports its address.
BUTTONS_PAGE = page("""
const cancel = location.search.includes('cancel');
for (const type of ['mousedown', 'mouseup']) {
  document.addEventListener(type, (e) => {
    if (type === 'mouseup' && cancel) e.preventDefault();
    // A beacon, so that the report survives the page going away right after.
    navigator.sendBeacon('/report', JSON.stringify({at: performance.now(), path: location.pathname, mouse: {
      type: e.type, button: e.button, buttons: e.buttons, detail: e.detail,
      clientX: e.clientX, clientY: e.clientY, x: e.x, y: e.y, pageX: e.pageX, pageY: e.pageY,
      layerX: e.layerX, layerY: e.layerY, screenX: e.screenX, screenY: e.screenY,
      ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey,
      bubbles: e.bubbles, cancelable: e.cancelable, composed: e.composed,
      cancelBubble: e.cancelBubble, view: e.view === window, target: e.target.id, trusted: e.isTrusted}}));
  });
}
// The engine's own events say where the pointer is, in the coordinates it gives the page.
document.addEventListener('mousemove', (e) => report({moved: {
  clientX: e.clientX, clientY: e.clientY, screenX: e.screenX, screenY: e.screenY}}));
window.addEventListener('pageshow', () => {
  report({shown: location.pathname + location.search});
  if (location.pathname === '/' && !sessionStorage.getItem('went')) {
    sessionStorage.setItem('went', '1');
    setTimeout(() => location.href = '/second' + location.search, 0);
  }
});
""", style="html, body {margin: 0; height: 100%} #pad {height: 100%}", body='<div id="pad"></div>')


def drop_reports(reports: list) -> list:
    return sorted((r for r in reports if "seq" in r), key=lambda r: r["seq"])


class Drag:
    """A drag from the drag source's window, moved by xdotool."""

    def __init__(self, s: Session, uris: list[str]):
        self.s = s
        self.log = s.logs / "drag-source.log"
        s._spawn("drag-source", ["/usr/bin/python3", str(DRAG_SOURCE), "1500", "300", *uris])
        wait_for(lambda: "ready" in self.log.read_text(), harness.START_TIMEOUT,
                 "the drag source to show its window")
        self.window = s.wait_window("Drag source")
        if harness.WAYLAND:
            # weston places windows itself: the source may lie over the client's window, and
            # the client's may come up over it after it showed. A click brings it to the front.
            s.activate(self.window)
            wait_for(lambda: s.front_window() == self.window, what="the drag source in front")
        x, y, w, h = s.geometry(self.window)
        self.home = (x + w // 2, y + h // 2)

    def move(self, x: int, y: int, steps: int = 6) -> None:
        """Moves the pointer to (x, y) in a few steps, as a hand would."""
        start = self.s.x("xdotool", "getmouselocation", "--shell")
        fields = dict(line.split("=", 1) for line in start.split())
        x0, y0 = int(fields["X"]), int(fields["Y"])
        for i in range(1, steps + 1):
            self.s.x("xdotool", "mousemove", str(x0 + (x - x0) * i // steps),
                     str(y0 + (y - y0) * i // steps))

    def start(self) -> None:
        self.s.x("xdotool", "mousemove", *map(str, self.home))
        self.s.x("xdotool", "mousedown", "1")
        self.move(self.home[0] - 30, self.home[1] + 10)  # past GTK's drag threshold
        wait_for(lambda: "begin" in self.log.read_text(), what="the drag to begin")

    def release(self) -> None:
        self.s.x("xdotool", "mouseup", "1")
        wait_for(lambda: "end" in self.log.read_text(), what="the drag to end")


class Reports:
    """What the page has reported so far."""

    def __init__(self, s: Session):
        self.s = s
        self.all: list = []

    def pull(self) -> list:
        while True:
            try:
                self.all.append(self.s.server.reports.get_nowait())
            except Exception:  # noqa: BLE001 - queue.Empty
                return self.all

    def wait(self, predicate, what: str, timeout: float = harness.TIMEOUT):
        def check():
            self.s.check_client_running()
            return predicate(self.pull())
        return wait_for(check, timeout, what=lambda: f"{what} (reports: {self.all[-8:]})")

    def events(self) -> list[str]:
        return [r["event"] for r in drop_reports(self.pull())]


class InputTest(unittest.TestCase):
    maxDiff = None

    def start(self, s: Session):
        s.start_client()
        window = s.wait_window()
        reports = Reports(s)
        return window, reports

    def test_dropping_a_file_reports_enter_over_and_drop_and_keeps_the_page(self):
        with Session({"/": DROP_PAGE}, name="drop") as s:
            dropped = s.home / "Quarterly report é.txt"
            dropped.write_text("figures\n")
            window, reports = self.start(s)
            reports.wait(lambda all: any(r.get("ready") for r in all), "the page to listen")
            drag = Drag(s, [dropped.as_uri()])
            wx, wy, ww, wh = s.geometry(window)

            drag.start()
            drag.move(wx + ww // 2, wy + wh // 2)
            reports.wait(lambda _: "kite://drag-enter" in reports.events(), "drag-enter")
            drag.move(wx + ww // 2 - 40, wy + wh // 2 + 20, steps=4)
            reports.wait(lambda _: "kite://drag-over" in reports.events(), "drag-over")
            pointer = (wx + ww // 2 - 50, wy + wh // 2 + 25)
            drag.move(*pointer, steps=2)
            drag.release()
            reports.wait(lambda _: "kite://drag-drop" in reports.events(), "drag-drop")
            holds_for(lambda: "kite://drag-leave" not in reports.events()
                      and not any("unloaded" in r for r in reports.pull()), 1.5,
                      what=lambda: f"no drag-leave and the page in place ({reports.all[-5:]})")

            got = drop_reports(reports.pull())
            names = [r["event"] for r in got]
            self.assertEqual(names[0], "kite://drag-enter")
            self.assertEqual(names[-1], "kite://drag-drop")
            self.assertEqual(set(names[1:-1]), {"kite://drag-over"})
            enter, drop = got[0]["payload"], got[-1]["payload"]
            self.assertEqual(enter["paths"], [str(dropped)])
            self.assertEqual(drop["paths"], [str(dropped)])
            self.assertEqual(set(got[1]["payload"]), {"position"})
            # The drop carries the last known position: that of the last drag-over. The drag
            # source may drop before the engine saw its final motion, so that position is the
            # pointer's or one step short of it (web-view coordinates, physical pixels, scale 1).
            self.assertEqual(drop["position"], got[-2]["payload"]["position"])
            target = {"x": pointer[0] - wx, "y": pointer[1] - wy}
            self.assertLessEqual(abs(drop["position"]["x"] - target["x"]), 40, drop)
            self.assertLessEqual(abs(drop["position"]["y"] - target["y"]), 40, drop)
            self.assertEqual(len(s.server.requests_for("/")), 1)

    def test_dragging_out_reports_one_leave(self):
        with Session({"/": DROP_PAGE}, name="drag-out") as s:
            dropped = s.home / "notes.txt"
            dropped.write_text("notes\n")
            window, reports = self.start(s)
            reports.wait(lambda all: any(r.get("ready") for r in all), "the page to listen")
            drag = Drag(s, [dropped.as_uri(), "file:///tmp/a%20b"])
            wx, wy, ww, wh = s.geometry(window)

            drag.start()
            drag.move(wx + ww // 2, wy + wh // 2)
            reports.wait(lambda _: "kite://drag-enter" in reports.events(), "drag-enter")
            drag.move(*drag.home)
            reports.wait(lambda _: "kite://drag-leave" in reports.events(), "drag-leave")
            drag.release()
            holds_for(lambda: reports.events().count("kite://drag-leave") == 1
                      and "kite://drag-drop" not in reports.events(), 1.5,
                      what=lambda: f"one drag-leave and no drop ({reports.events()})")
            got = drop_reports(reports.pull())
            self.assertEqual(got[0]["payload"]["paths"], [str(dropped), "/tmp/a b"])
            self.assertIsNone(got[-1]["payload"])

    def wait_shown(self, reports: Reports, address: str, after: int = 0):
        reports.wait(lambda all: any(r.get("shown") == address for r in all[after:]),
                     f"the page {address} to be shown")

    def mouse_reports(self, reports: Reports, count: int, after: int):
        reports.wait(lambda all: len([r for r in all[after:] if "mouse" in r]) >= count,
                     f"{count} mouse events")
        return sorted((r for r in reports.all[after:] if "mouse" in r), key=lambda r: r["at"])

    def test_back_and_forward_buttons_reach_the_page_then_move_through_history(self):
        with Session({"/": BUTTONS_PAGE, "/second": BUTTONS_PAGE}, name="side-buttons") as s:
            window, reports = self.start(s)
            self.wait_shown(reports, "/second")
            wx, wy, _, _ = s.geometry(window)
            at = (wx + 200, wy + 150)
            mark = len(reports.pull())
            s.x("xdotool", "mousemove", *map(str, at))
            # The buttons' events give the page the screen coordinates its own events give:
            # the screen's on X11; on Wayland, where no window knows its place, the window
            # surface's, as the engine counts them.
            moved = reports.wait(
                lambda all: [r["moved"] for r in all[mark:] if r.get("moved", {}).get(
                    "clientX") == 200 and r["moved"]["clientY"] == 150],
                "the page to see the pointer at (200, 150)")[-1]
            screen = (moved["screenX"], moved["screenY"])
            if not harness.WAYLAND:
                self.assertEqual(screen, at)

            mark = len(reports.pull())
            s.x("xdotool", "keydown", "ctrl", "click", "8", "keyup", "ctrl")
            down, up = [r["mouse"] for r in self.mouse_reports(reports, 2, mark)]
            common = {"button": 3, "detail": 1, "clientX": 200, "clientY": 150, "x": 200,
                      "y": 150, "pageX": 200, "pageY": 150, "layerX": 200, "layerY": 150,
                      "screenX": screen[0], "screenY": screen[1], "ctrlKey": True,
                      "shiftKey": False, "altKey": False, "metaKey": False, "bubbles": True,
                      "cancelable": True, "composed": True, "cancelBubble": False, "view": True,
                      "target": "pad", "trusted": False}
            self.assertEqual(down, {**common, "type": "mousedown", "buttons": 8})
            self.assertEqual(up, {**common, "type": "mouseup", "buttons": 0})
            self.wait_shown(reports, "/", after=mark)

            mark = len(reports.pull())
            s.x("xdotool", "click", "9")
            got = self.mouse_reports(reports, 2, mark)
            self.assertEqual([(r["path"], r["mouse"]["type"], r["mouse"]["button"],
                               r["mouse"]["buttons"], r["mouse"]["ctrlKey"]) for r in got],
                             [("/", "mousedown", 4, 16, False), ("/", "mouseup", 4, 0, False)])
            self.wait_shown(reports, "/second", after=mark)

    def test_a_cancelled_mouseup_keeps_the_page(self):
        first = page("""
window.addEventListener('pageshow', () => {
  report({shown: location.pathname + location.search});
  if (!sessionStorage.getItem('went')) {
    sessionStorage.setItem('went', '1');
    setTimeout(() => location.href = '/second?cancel', 0);
  }
});""")
        with Session({"/": first, "/second": BUTTONS_PAGE}, name="side-cancelled") as s:
            window, reports = self.start(s)
            self.wait_shown(reports, "/second?cancel")
            wx, wy, _, _ = s.geometry(window)
            s.x("xdotool", "mousemove", str(wx + 300), str(wy + 200))
            mark = len(reports.pull())
            s.x("xdotool", "click", "8")
            got = self.mouse_reports(reports, 2, mark)
            self.assertEqual([(r["mouse"]["type"], r["mouse"]["button"]) for r in got],
                             [("mousedown", 3), ("mouseup", 3)])
            # The page stays, and the engine saw nothing of the button: no event of its own.
            holds_for(lambda: not any("shown" in r for r in reports.pull()[mark:])
                      and len([r for r in reports.all[mark:] if "mouse" in r]) == 2, 1.5,
                      what=lambda: f"the page to stay ({reports.all[mark:]})")
            self.assertEqual(len(s.server.requests_for("/")), 1)

    def test_downloads_land_in_the_download_directory_without_overwriting(self):
        body_a = b"%PDF-1.4 first report\n" + bytes(range(256)) * 64
        body_b = b"%PDF-1.4 second report\n" + bytes(range(255, -1, -1)) * 64

        def attachment(body: bytes, filename: str) -> Response:
            return Response(body, content_type="application/octet-stream",
                            headers=[("Content-Disposition", f'attachment; filename="{filename}"')])
        # Each download starts in a frame of its own, so that none cancels another: links
        # with a download name (one to the server, two "data:" links, one named by the page)
        # clicked in their frame, and responses the server sends as attachments.
        downloads_page = page("""
const links = [['/raw-report', 'report.pdf'],
               ['data:text/plain,hello%20there', ''],
               ['data:text/plain,named%20by%20the%20page', 'notes.txt']];
for (const [href, name] of links) {
  const frame = document.createElement('iframe');
  frame.srcdoc = '<a id="a" href="' + href + '" download="' + name + '">x</a>' +
                 '<script>document.getElementById("a").click()<\\/script>';
  document.body.appendChild(frame);
}
for (const path of ['/attachment-report', '/archive', '/readme', '/readme-again', '/evil']) {
  const frame = document.createElement('iframe');
  frame.src = path;
  document.body.appendChild(frame);
}
report({started: true});
""")
        routes = {
            "/": downloads_page,
            "/raw-report": Response(body_a, content_type="application/pdf"),
            "/attachment-report": attachment(body_b, "report.pdf"),
            "/archive": attachment(b"new archive", "archive.tar.gz"),
            "/readme": attachment(b"readme 1", "README"),
            "/readme-again": attachment(b"readme 2", "README"),
            "/evil": attachment(b"not for your shell", "../../evil.txt"),
        }
        with Session(routes, name="downloads") as s:
            target = s.home / "My Downloads"
            target.mkdir()
            (s.config_home / "user-dirs.dirs").write_text(
                '# written by the desktop\nXDG_DOWNLOAD_DIR="$HOME/My Downloads"\n')
            (target / "archive.tar.gz").write_bytes(b"precious archive")
            s.start_client()
            s.wait_window()
            self.assertEqual(s.wait_report(), {"started": True})

            expected = {"report.pdf", "report (1).pdf", "archive.tar.gz", "archive (1).tar.gz",
                        "README", "README (1)", "evil.txt", "Unknown", "notes.txt"}
            listing = []

            def complete():
                s.check_client_running()
                listing[:] = sorted(p.name for p in target.iterdir())
                return set(listing) == expected and all(
                    (target / name).stat().st_size > 0 for name in listing)
            wait_for(complete, what=lambda: f"the downloads (seen {listing})")

            read = lambda name: (target / name).read_bytes()  # noqa: E731
            self.assertEqual({read("report.pdf"), read("report (1).pdf")}, {body_a, body_b})
            self.assertEqual(read("archive.tar.gz"), b"precious archive")
            self.assertEqual(read("archive (1).tar.gz"), b"new archive")
            self.assertEqual({read("README"), read("README (1)")}, {b"readme 1", b"readme 2"})
            self.assertEqual(read("evil.txt"), b"not for your shell")
            self.assertEqual(read("Unknown"), b"hello there")
            self.assertEqual(read("notes.txt"), b"named by the page")
            for outside in (s.home / "evil.txt", s.root / "evil.txt", s.home.parent / "evil.txt"):
                self.assertFalse(outside.exists(), outside)
            # The page stayed where it was.
            self.assertEqual(len(s.server.requests_for("/")), 1)

    def test_long_names_are_saved_shortened_with_their_extension(self):
        # 250 bytes suggested by the server, 254 (two-byte letters) named by the page: with the
        # engine's partial-file suffix neither would fit the file system's 255.
        server_name = "n" * 246 + ".pdf"
        page_name = "\u00e9" * 125 + ".txt"
        routes = {
            "/": page("""
const frame = document.createElement('iframe');
frame.srcdoc = '<a id="a" href="data:text/plain,named%%20by%%20the%%20page" download="%s">x</a>' +
               '<script>document.getElementById("a").click()<\\/script>';
document.body.appendChild(frame);
const other = document.createElement('iframe');
other.src = '/long';
document.body.appendChild(other);
report({started: true});
""" % page_name),
            "/long": Response(b"a long name", content_type="application/octet-stream",
                              headers=[("Content-Disposition",
                                        f'attachment; filename="{server_name}"')]),
        }
        with Session(routes, name="download-names") as s:
            target = s.home / "Downloads"
            (s.config_home / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
            s.start_client()
            s.wait_window()
            self.assertEqual(s.wait_report(), {"started": True})

            expected = {"n" * 240 + ".pdf": b"a long name",
                        "\u00e9" * 120 + ".txt": b"named by the page"}
            listing = []

            def complete():
                s.check_client_running()
                listing[:] = sorted(p.name for p in target.iterdir()) if target.exists() else []
                return set(listing) == set(expected) and all(
                    (target / name).read_bytes() == body for name, body in expected.items())
            wait_for(complete, what=lambda: f"the downloads (seen {listing})")
            self.assertEqual([len(os.fsencode(name)) for name in listing], [244, 244])
            self.assertEqual(s.client.log_records(), [])

    def test_a_download_that_cannot_be_written_leaves_a_record(self):
        routes = {
            "/": page("""
const frame = document.createElement('iframe');
frame.src = '/report';
document.body.appendChild(frame);
report({started: true});
"""),
            "/report": Response(b"%PDF-1.4", content_type="application/octet-stream",
                                headers=[("Content-Disposition",
                                          'attachment; filename="report.pdf"')]),
        }
        with Session(routes, name="download-unwritable") as s:
            # The download folder cannot hold a file: a file has its name. (A folder without
            # write permission would do as well, but not for root, whom nothing stops.)
            blocked = s.home / "Downloads"
            blocked.write_text("not a folder")
            (s.config_home / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
            s.start_client()
            s.wait_window()
            self.assertEqual(s.wait_report(), {"started": True})

            records = []

            def recorded():
                s.check_client_running()
                records[:] = s.client.log_records()
                return records
            wait_for(recorded, what="a log record of the lost download")
            self.assertEqual(len(records), 1, records)
            self.assertEqual(records[0]["level"], "error")
            self.assertEqual(records[0]["message"], f"cannot save a download in {blocked}: "
                             "Not a directory (os error 20)")
            self.assertEqual(blocked.read_text(), "not a folder")
            for elsewhere in (s.home / "report.pdf", s.home / "Downloads (1)"):
                self.assertFalse(elsewhere.exists(), elsewhere)
            # The page stayed where it was.
            self.assertEqual(len(s.server.requests_for("/")), 1)


if __name__ == "__main__":
    harness.main()
