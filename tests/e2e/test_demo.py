#!/usr/bin/python3
"""End-to-end case of the demo page of examples/demo/, served as it is by the test server: it
shows the client's name and version, the window's size and the current deep link from the
bridge, and a link relayed by a second start as it arrives."""

import queue
import re
import time
import unittest

import harness
from harness import Response, Session

DEMO = harness.REPO / "examples" / "demo"
FIELDS = ("app-name", "app-version", "app-identifier", "app-labels", "link-current",
          "window-size")

# Added to the demo's page: reports the shown fields (and those shown as errors) whenever they
# change, once none waits for its answer any more.
WATCH_JS = harness.REPORT_JS + f"""
let last = '';
setInterval(() => {{
  const fields = {list(FIELDS)!r};
  const shown = {{}};
  const errors = [];
  for (const id of fields) {{
    const element = document.getElementById(id);
    shown[id] = element.textContent;
    if (element.classList.contains('error')) errors.push(id);
  }}
  if (Object.values(shown).includes('\u2026')) return;
  const text = JSON.stringify({{shown, errors}});
  if (text !== last) report(JSON.parse(last = text));
}}, 50);
"""


def demo_routes() -> dict:
    page = (DEMO / "index.html").read_text()
    assert "</body>" in page
    page = page.replace("</body>", f"<script>{WATCH_JS}</script>\n</body>")
    return {"/": page,
            "/demo.js": Response((DEMO / "demo.js").read_bytes(),
                                 content_type="text/javascript; charset=utf-8")}


def next_report(s: Session, accept, timeout: float) -> dict:
    """The next report `accept` takes (the page's reports outlive the starts that relay)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = s.server.reports.get(timeout=0.2)
        except queue.Empty:
            continue
        if accept(value):
            return value
    raise harness.HarnessError(f"timed out after {timeout:g}s waiting for the demo page")


class DemoTest(unittest.TestCase):
    maxDiff = None

    def test_demo_page_shows_what_the_bridge_answers(self):
        with Session(demo_routes(), name="demo") as s:
            s.start_client(args=["quizora://demo/first"])
            first = s.client
            report = next_report(s, lambda r: True, harness.START_TIMEOUT)
            shown = report["shown"]
            self.assertEqual(report["errors"], [], shown)
            self.assertEqual(
                {k: shown[k] for k in ("app-name", "app-version", "app-identifier",
                                       "app-labels", "link-current")},
                {"app-name": "Quizora", "app-version": "6.4.9",
                 "app-identifier": "com.quizora.quizora", "app-labels": "main, main",
                 "link-current": "quizora://demo/first"})
            self.assertRegex(shown["window-size"], re.compile(r"^\d+ × \d+$"))

            # A second start hands its link over and ends; the page shows the new link.
            second = s.start_client(args=["quizora://demo/second"])
            self.assertEqual(second.wait_exit(), 0, second.stderr)
            arrived = next_report(
                s, lambda r: r["shown"]["link-current"] == "quizora://demo/second",
                harness.TIMEOUT)
            self.assertEqual(arrived["errors"], [])
            self.assertTrue(first.running())


if __name__ == "__main__":
    harness.main()
