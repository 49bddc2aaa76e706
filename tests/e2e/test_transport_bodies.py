#!/usr/bin/python3
"""End-to-end case of request bodies on the HTTP path: what the page sends is released once the
command has run, however much it is."""

import threading
import unittest
from pathlib import Path

import harness
from harness import Response, Session, page

UPLOADS = 32
SIZE = 8 << 20  # 8 MiB each: 256 MiB in all

SCRIPT = f"""
(async () => {{
  await __KITE_INTERNALS__.invoke('plugin:app|version');
  await report({{phase: 'loaded'}});
  await fetch('/go');
  const body = new Uint8Array({SIZE}).fill(7);
  const answers = [];
  for (let i = 0; i < {UPLOADS}; i++) {{
    answers.push(await __KITE_INTERNALS__.invoke('plugin:app|version', body.buffer));
  }}
  report({{phase: 'done', answers: new Set(answers).size}});
}})().catch((e) => report({{phase: 'failed', error: String(e)}}));
"""


def resident_mib(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise harness.HarnessError(f"no VmRSS for {pid}")


class TransportBodiesTest(unittest.TestCase):
    def test_large_bodies_are_released_after_the_call(self):
        go = threading.Event()
        routes = {"/": page(SCRIPT),
                  "/go": Response("", content_type="text/plain", hold=go)}
        with Session(routes, name="bodies") as s:
            client = s.start_client()
            self.assertEqual(s.wait_report(timeout=30)["phase"], "loaded")
            before = resident_mib(client.pid)
            go.set()
            done = s.wait_report(timeout=60)
            self.assertEqual(done, {"phase": "done", "answers": 1})
            grown = resident_mib(client.pid) - before
            # Kept bodies would add 256 MiB; the engine's own caches grow by far less.
            self.assertLess(grown, UPLOADS * SIZE / (1 << 20) / 2,
                            f"the UI process grew by {grown:.0f} MiB")


if __name__ == "__main__":
    harness.main()
