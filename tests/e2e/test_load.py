#!/usr/bin/python3
"""End-to-end load cases: many page calls on both paths with many in flight, a burst of
events to several subscriptions, a long run of second starts through the relay, and the
client's resident memory over a long run of calls."""

import json
import os
import threading
import time
import unittest
from pathlib import Path

import harness
from harness import Response, Session, page, wait_for
from test_integration import LINKS_PAGE, next_link, run_copy, start_ready

# run(total, inFlight, offset) issues `total` calls with at most `inFlight` waiting, of mixed
# kinds and sizes, and checks each outcome against what that call must get. A call settles
# through its own promise exactly once; a callback run twice or for an unknown id warns.
LOAD_JS = """
const internals = window.__KITE_INTERNALS__;
const warnings = [];
const warn = console.warn;
console.warn = (...args) => { warnings.push(String(args[0])); };
const sizes = [0, 16, 300, 4000, 20000];
function callFor(i) {
  const size = sizes[(i * 7) % sizes.length];
  switch (i % 5) {
    case 0: return ['plugin:app|version', {pad: 'p'.repeat(size)}, {ok: '6.4.9'}];
    case 1: return ['plugin:app|name', new Uint8Array(size).fill(i & 255), {ok: 'Quizora'}];
    case 2: {
      const cmd = 'load_' + i + '_' + 'n'.repeat(size % 2000);
      return [cmd, {i}, {error: 'Command ' + cmd + ' not found'}];
    }
    case 3: {
      const cmd = 'plugin:window|close_' + i;
      return [cmd, {pad: 'q'.repeat(size)}, {error: 'Command ' + cmd + ' not allowed by ACL'}];
    }
    default: return ['plugin:event|emit', {event: 'load', payload: {i, pad: 'e'.repeat(size)}},
                     {ok: null}];
  }
}
async function run(total, inFlight, offset) {
  const settled = new Uint8Array(total);
  const wrong = [];
  let next = 0;
  const start = performance.now();
  async function worker() {
    while (next < total) {
      const n = next++;
      const [cmd, args, expected] = callFor(offset + n);
      let got;
      try {
        got = {ok: await internals.invoke(cmd, args)};
      } catch (e) {
        got = {error: e};
      }
      settled[n]++;
      if (JSON.stringify(got) !== JSON.stringify(expected) && wrong.length < 5) {
        wrong.push({n, cmd: cmd.slice(0, 60), got: JSON.stringify(got).slice(0, 200)});
      }
    }
  }
  await Promise.all(Array.from({length: inFlight}, worker));
  const ms = performance.now() - start;
  // Give a duplicate answer time to show up as a warning before counting.
  await new Promise((resolve) => setTimeout(resolve, 200));
  return {total, once: settled.every((c) => c === 1), wrong, ms: Math.round(ms),
          leftover: internals.callbacks.size, warnings: warnings.splice(0)};
}
""" + harness.BLOCK_IPC_JS


def load_page(script: str) -> str:
    return page(LOAD_JS + "(async () => {\n" + script + "\n})().catch((e) => "
                "report({failed: String(e && e.stack || e)}));")


def resident_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise harness.HarnessError(f"no VmRSS for {pid}")


class LoadTest(unittest.TestCase):
    maxDiff = None

    def check_run(self, got, total):
        self.assertNotIn("failed", got, got.get("failed"))
        self.assertEqual(got["total"], total)
        self.assertEqual(got["wrong"], [])
        self.assertTrue(got["once"])
        self.assertEqual(got["leftover"], 0)

    def test_20000_calls_on_both_paths_with_64_in_flight(self):
        script = """
const http = await run(10000, 64, 0);
blockIpc();
const message = await run(10000, 64, 10000);
report({http, message});
"""
        with Session({"/": load_page(script)}, name="load-calls") as s:
            s.start_client()
            got = s.wait_report(timeout=80)
            self.assertNotIn("failed", got, got.get("failed"))
            self.check_run(got["http"], 10000)
            self.assertEqual(got["http"]["warnings"], [])
            self.check_run(got["message"], 10000)
            self.assertEqual(got["message"]["warnings"], [
                "IPC custom protocol failed, Kite will now use the postMessage interface instead"])
            print(f"\n[load] 10000 calls: HTTP path {got['http']['ms']} ms, message path "
                  f"{got['message']['ms']} ms", flush=True)
            self.assertEqual(s.client.stderr, "")

    def test_a_burst_of_1000_events_reaches_every_subscription_in_order(self):
        script = """
const targets = [{kind: 'Any'}, {kind: 'AnyLabel', label: 'main'}, {kind: 'Window', label: 'main'},
                 {kind: 'Webview', label: 'main'}, {kind: 'WebviewWindow', label: 'main'}];
const seen = targets.map(() => []);
for (const [n, target] of targets.entries()) {
  const handler = internals.transformCallback((m) => seen[n].push(m.payload), false);
  await internals.invoke('plugin:event|listen', {event: 'burst', target, handler});
}
let done;
const finished = new Promise((resolve) => done = resolve);
const last = internals.transformCallback(() => done(), true);
await internals.invoke('plugin:event|listen', {event: 'burst-end', target: {kind: 'Any'},
                                              handler: last});
// Every emit is sent at once; none is awaited before the next is sent.
const emits = [];
for (let i = 0; i < 1000; i++) {
  emits.push(internals.invoke('plugin:event|emit', {event: 'burst', payload: i}));
}
const answers = await Promise.allSettled(emits);
await internals.invoke('plugin:event|emit', {event: 'burst-end'});
await finished;
const expected = JSON.stringify(Array.from({length: 1000}, (_, i) => i));
report({rejected: answers.filter((a) => a.status !== 'fulfilled').length,
        counts: seen.map((s) => s.length),
        inOrder: seen.map((s) => JSON.stringify(s) === expected),
        firstOutOfOrder: seen.map((s) => s.findIndex((v, i) => v !== i))});
"""
        with Session({"/": load_page(script)}, name="load-events") as s:
            s.start_client()
            got = s.wait_report(timeout=60)
            self.assertNotIn("failed", got, got.get("failed"))
            self.assertEqual(got["rejected"], 0)
            self.assertEqual(got["counts"], [1000] * 5)
            self.assertEqual(got["inOrder"], [True] * 5, got["firstOutOfOrder"])

    def test_200_second_starts_in_a_row_each_relayed_and_delivered_once(self):
        with Session({"/": LINKS_PAGE}, name="load-relay") as s:
            first, _, _ = start_ready(s)
            started = time.monotonic()
            for i in range(200):
                second = run_copy(s, [f"quizora://load/{i}"])
                self.assertEqual((second.returncode, second.stdout, second.stderr), (0, "", ""),
                                 f"second start {i}")
            elapsed = time.monotonic() - started
            links = [next_link(s)["payload"] for _ in range(200)]
            self.assertEqual(links, [[f"quizora://load/{i}"] for i in range(200)])
            # Nothing more arrives: each link was delivered once.
            with self.assertRaises(harness.HarnessError):
                next_link(s, timeout=1.0)
            print(f"\n[load] 200 second starts in {elapsed:.1f} s", flush=True)
            self.assertTrue(first.running())
            self.assertEqual(first.stderr, "")

    def test_resident_memory_does_not_grow_per_call(self):
        # A sanitized allocator keeps freed memory for a while: its resident size says nothing.
        if harness.sanitized_client() and "quarantine_size_mb=0" not in os.environ.get("ASAN_OPTIONS", ""):
            self.skipTest("a sanitized client keeps freed memory in quarantine "
                          "(ASAN_OPTIONS=quarantine_size_mb=0 turns that off)")
        go = threading.Event()
        script = """
await run(10000, 64, 0);
report({done: 10000});
await fetch('/go');
for (let i = 1; i < 10; i++) {
  const r = await run(10000, 64, i * 10000);
  if (!r.once || r.wrong.length || r.leftover) { report({failed: JSON.stringify(r)}); return; }
}
report({done: 100000});
"""
        with Session({"/": load_page(script), "/go": Response("go", hold=go, max_hold=120)},
                     name="load-memory") as s:
            started = time.monotonic()
            client = s.start_client()
            self.assertEqual(s.wait_report(timeout=120), {"done": 10000})
            at_10k = resident_kib(client.pid)
            # The next 90,000 calls get twice the time the first 10,000 took each, however slow
            # the machine (a 2-core one builds the fuzz targets at the same time).
            first_10k = time.monotonic() - started
            go.set()
            got = s.wait_report(timeout=max(85.0, 9 * first_10k * 2))
            self.assertEqual(got, {"done": 100000})
            at_100k = resident_kib(client.pid)
            print(f"\n[load] resident memory: {at_10k} KiB after 10,000 calls, {at_100k} KiB "
                  f"after 100,000", flush=True)
            self.assertLessEqual(at_100k, at_10k * 1.10)


if __name__ == "__main__":
    harness.main()
