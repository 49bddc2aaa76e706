#!/usr/bin/python3
"""End-to-end cases of request bodies on the HTTP path: what the page sends is released once the
command has run, however much it is; a large body is read while the page's other calls go on;
one past the bound fails plainly and the page carries on."""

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


BIG = 200 << 20
BOUND = 256 << 20

# The upload is sent first and awaited last; small calls are made one after another until it is
# answered, each noting whether it was sent and answered while the upload was still unanswered.
UPLOAD_SCRIPT = f"""
(async () => {{
  await __KITE_INTERNALS__.invoke('plugin:app|version');
  let answered = false;
  const upload = __KITE_INTERNALS__.invoke('plugin:app|version', new Uint8Array({BIG}))
      .then((v) => {{ answered = true; return v; }});
  let during = 0;
  for (let i = 0; !answered && i < 100000; i++) {{
    const name = await __KITE_INTERNALS__.invoke('plugin:app|name');
    if (name !== 'Quizora') throw new Error('plugin:app|name answered ' + name);
    if (!answered) during++;
  }}
  report({{phase: 'done', version: await upload, during}});
}})().catch((e) => report({{phase: 'failed', error: String(e)}}));
"""

OVER_SCRIPT = f"""
(async () => {{
  let failure = null;
  try {{
    await __KITE_INTERNALS__.invoke('plugin:app|version', new Uint8Array({BOUND} + 1));
  }} catch (e) {{
    failure = String(e);
  }}
  report({{phase: 'done', failure, next: await __KITE_INTERNALS__.invoke('plugin:app|version')}});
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
            # The sanitizer keeps freed memory in a quarantine (256 MiB by default) before it
            # gives it back; a small one leaves the growth to what the client itself keeps.
            client = s.start_client(harness.with_asan_options("quarantine_size_mb=16"))
            self.assertEqual(s.wait_report(timeout=30)["phase"], "loaded")
            before = resident_mib(client.pid)
            go.set()
            done = s.wait_report(timeout=60)
            self.assertEqual(done, {"phase": "done", "answers": 1})
            grown = resident_mib(client.pid) - before
            # Kept bodies would add 256 MiB; the engine's own caches grow by far less.
            self.assertLess(grown, UPLOADS * SIZE / (1 << 20) / 2,
                            f"the UI process grew by {grown:.0f} MiB")

    def test_small_calls_answer_while_a_large_body_is_read(self):
        with Session({"/": page(UPLOAD_SCRIPT)}, name="upload") as s:
            s.start_client()
            done = s.wait_report(timeout=90)
            self.assertEqual(done["phase"], "done", done)
            self.assertEqual(done["version"], "6.4.9")
            # Reading the body on the main thread would hold back every call sent after it.
            self.assertGreater(done["during"], 0, done)

    def test_a_body_past_the_bound_fails_and_the_next_call_answers(self):
        with Session({"/": page(OVER_SCRIPT)}, name="overbound") as s:
            client = s.start_client()
            done = s.wait_report(timeout=90)
            self.assertEqual(done, {"phase": "done", "next": "6.4.9",
                                    "failure": "the request body is larger than 256 MiB"})
            self.assertTrue(client.running())


if __name__ == "__main__":
    harness.main()
