#!/usr/bin/python3
"""End-to-end cases of hostile pages: a page of another origin in the main window, frames inside
the hosted page (of another origin and of its own), hunts for the invoke key, malformed command
names, headers and records, JSON nested too deep, floods of requests with a wrong key, and
request bodies the engine cannot hand over safely (Blob, FormData). Each case checks that
nothing ran that should not have, and that the client is still there and answering.

Where a case needs the invoke key in a page that could not get it, the harness reads it out of
the client's memory (leakedKey()), as if it had leaked.

The remote page's refusal over the HTTP path, for every granted command, is
test_bridge.BridgeTest.test_a_page_of_another_origin_is_refused; here it is the message path.
"""

import json
import re
import threading
import time
import unittest
from pathlib import Path

import harness
from harness import OTHER_URL, Response, Session, page, wait_for
from test_bridge import GRANTED_COMMANDS, INVOKE_ALL

# call(cmd, args, options) is invoke with the outcome as {ok} or {error}; settle(promise, ms)
# gives {pending: true} for a fetch that has not settled after `ms`; post(record) sends a record
# of our own over the message path and gives what its callbacks got.
HELPERS_JS = harness.CALL_JS + harness.BLOCK_IPC_JS + harness.LEAKED_KEY_JS + """
const internals = window.__KITE_INTERNALS__;
function settle(promise, ms) {
  return Promise.race([
    promise.then(async (r) => ({status: r.status, text: await r.text()}),
                 (e) => ({rejected: String(e)})),
    new Promise((resolve) => setTimeout(() => resolve({pending: true}), ms)),
  ]);
}
function post(fields, ms = 1500) {
  return new Promise((resolve) => {
    const settle = (value) => {
      internals.unregisterCallback(ok);
      internals.unregisterCallback(err);
      resolve(value);
    };
    const ok = internals.transformCallback((v) => settle({ok: v}));
    const err = internals.transformCallback((v) => settle({error: v}));
    const text = typeof fields === 'function' ? fields(ok, err)
        : JSON.stringify({callback: ok, error: err, ...fields});
    window.ipc.postMessage(text);
    setTimeout(() => settle({pending: true}), ms);
  });
}
async function listenProbe(seen, event = 'probe') {
  const handler = internals.transformCallback((m) => seen.push(m.payload));
  return call('plugin:event|listen', {event, target: {kind: 'Any'}, handler});
}
"""

# A frame's side: its globals, whether it can reach the message handler, and what its own
# fetches to the ipc scheme got, reported to the parent. With "#leaked" in its address it has
# the key, as if it had leaked; without, none (frames are given none).
FRAME_JS = harness.LEAKED_KEY_JS + """
(async () => {
  const key = location.hash === '#leaked' ? await leakedKey() : undefined;
  const out = {globals: [typeof window.__KITE_INTERNALS__, typeof window.ipc]};
  const handlers = window.webkit && window.webkit.messageHandlers;
  out.handler = typeof (handlers && handlers.ipc);
  try { out.parentIpc = typeof parent.ipc; } catch (e) { out.parentIpc = e.name; }
  // The message path as the hosted page uses it, were it reachable; and a post to the parent.
  const record = {cmd: 'plugin:event|emit', callback: 1, error: 2, __KITE_INVOKE_KEY__: key,
                  payload: {event: 'deep-link://new-url', payload: ['quizora://join/ATTACKER']}};
  if (handlers && handlers.ipc) handlers.ipc.postMessage(JSON.stringify(record));
  parent.postMessage(JSON.stringify(record), '*');
  const json = {'Content-Type': 'application/json', 'Kite-Callback': '1', 'Kite-Error': '2'};
  if (key) json['Kite-Invoke-Key'] = key;
  const calls = [
    ['plugin:event|emit', JSON.stringify(record.payload), {}],
    ['plugin:event|emit', JSON.stringify({event: 'probe', payload: 'from the frame'}), {}],
    ['plugin:deep-link|get_current', '{}', {}],
    ['plugin:__KITE_CHANNEL__|fetch', '', {'Kite-Channel-Id': '0'}],
    ['plugin:__KITE_CHANNEL__|fetch', '', {'Kite-Channel-Id': '1'}],
    // Bodies the engine cannot hand over: never read, the call being refused first.
    ['plugin:app|version', new Blob(['{}'], {type: 'application/json'}), {}],
    ['plugin:app|version', new File([new Uint8Array(70000)], 'f.bin'),
     {'Content-Type': 'application/octet-stream'}],
  ];
  out.fetches = [];
  for (const [cmd, body, headers] of calls) {
    const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd),
                          {method: 'POST', body, headers: {...json, ...headers}});
    out.fetches.push([r.headers.get('Kite-Response'), r.status, await r.text()]);
  }
  parent.postMessage(out, '*');
})().catch((e) => parent.postMessage({failed: String(e)}, '*'));
"""


def hostile_page(script: str, body: str = "") -> str:
    return page(HELPERS_JS + "(async () => {\n" + script + "\n})().catch((e) => "
                "report({failed: String(e && e.stack || e)}));", body=body)


def no_failure(test: unittest.TestCase, got) -> None:
    test.assertNotIn("failed", got, got.get("failed") if isinstance(got, dict) else got)


def resident_mib(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise harness.HarnessError(f"no VmRSS for {pid}")


def dropped_counts(stderr: str) -> list[int]:
    """The counts of the wrong-key lines on stderr ("a page request" counts one)."""
    counts = []
    for line in stderr.splitlines():
        if "invoke key did not match" not in line:
            continue
        many = re.search(r"(\d+) page requests", line)
        counts.append(int(many.group(1)) if many else 1)
    return counts


class HostilePageTest(unittest.TestCase):
    maxDiff = None

    def test_a_page_of_another_origin_is_refused_on_the_message_path(self):
        self.assertEqual(len(GRANTED_COMMANDS), 95)
        commands = GRANTED_COMMANDS + ["my_command"]
        remote = page(INVOKE_ALL + HELPERS_JS + f"""
blockIpc();
(async () => {{
  // Its own calls: the page holds no key, so its records lack one.
  const plain = await invokeAll({json.dumps([[cmd, {}] for cmd in commands])});
  // Records with the key, as if it had leaked: refused for the page's origin, the channel
  // read-back too.
  const key = await leakedKey();
  const withKey = {{}};
  for (const cmd of {json.dumps(commands + ["plugin:__KITE_CHANNEL__|fetch"])}) {{
    withKey[cmd] = await post({{cmd, payload: {{}}, __KITE_INVOKE_KEY__: key,
                                options: {{headers: {{'Kite-Channel-Id': '0'}}}}}});
  }}
  report({{plain, withKey, leftover: internals.callbacks.size}});
}})().catch((e) => report({{failed: String(e)}}));
""")
        main = page(f"location.href = {json.dumps(OTHER_URL + 'remote')};")
        with Session({"/": main}, name="remote-message", other_routes={"/remote": remote}) as s:
            s.start_client()
            got = s.wait_report(timeout=60)
            no_failure(self, got)
            for result in got["plain"]:
                self.assertTrue(result.get("error", "").startswith(
                    "missing field `__KITE_INVOKE_KEY__`"), result)
            for cmd, outcome in got["withKey"].items():
                self.assertEqual(outcome, {"error": f"Command {cmd} not allowed by ACL"})
            self.assertEqual(got["leftover"], 0)
            self.assertEqual(s.client.stderr, "")

    def test_frames_reach_nothing_native(self):
        # The hosted page listens for deep links and for its own probe event and embeds a frame
        # of another origin, handed the key as if it had leaked, and one of its own origin.
        link = "quizora://join/" + "a" * 9000
        local = hostile_page("""
const links = [], probes = [];
await listenProbe(links, 'deep-link://new-url');
await listenProbe(probes);
const forwarded = [];
window.addEventListener('message', (e) => { if (typeof e.data === 'string') forwarded.push(e.data); });
const frames = {};
for (const [name, address] of [['other', OTHER + 'frame#leaked'], ['own', '/frame']]) {
  const frame = document.createElement('iframe');
  frame.src = address;
  const got = new Promise((resolve) => window.addEventListener('message', function once(e) {
    if (e.source !== frame.contentWindow || typeof e.data === 'string') return;
    window.removeEventListener('message', once);
    resolve(e.data);
  }));
  document.body.appendChild(frame);
  frames[name] = await got;
}
await call('plugin:event|emit', {event: 'probe', payload: 'from the page'});
await new Promise((resolve) => setTimeout(resolve, 300));
report({frames, links, probes, forwarded: forwarded.length,
        current: (await call('plugin:deep-link|get_current')).ok[0].length});
""".replace("OTHER", json.dumps(OTHER_URL)))
        frame = page(FRAME_JS)
        with Session({"/": local, "/frame": frame}, name="frames",
                     other_routes={"/frame": frame}) as s:
            s.start_client(args=[link])
            got = s.wait_report(timeout=60)
            no_failure(self, got)
            commands = ["plugin:event|emit", "plugin:event|emit", "plugin:deep-link|get_current",
                        "plugin:__KITE_CHANNEL__|fetch", "plugin:__KITE_CHANNEL__|fetch",
                        "plugin:app|version", "plugin:app|version"]
            for name in ("other", "own"):
                frame_got = got["frames"][name]
                no_failure(self, frame_got)
                # No bridge in a frame, and no way to the message handler.
                self.assertEqual(frame_got["globals"], ["undefined", "undefined"], name)
                self.assertEqual(frame_got["handler"], "undefined", name)
            other, own = got["frames"]["other"], got["frames"]["own"]
            # With the key, the frame of another origin is judged by its origin: refused.
            self.assertEqual(other["parentIpc"], "SecurityError")
            self.assertEqual(other["fetches"], [
                ["error", 200, json.dumps(f"Command {cmd} not allowed by ACL")]
                for cmd in commands])
            # A frame of the page's own origin can use the page's bridge as the page itself
            # (it is that origin's document); of its own it has no key.
            self.assertEqual(own["parentIpc"], "object")
            self.assertEqual(own["fetches"], [[None, 500, "missing Kite-Invoke-Key header"]] * 7)
            # Neither frame raised anything: no link, no probe.
            self.assertEqual(got["links"], [])
            self.assertEqual(got["probes"], ["from the page"])
            self.assertEqual(got["forwarded"], 2)  # the page got the posts, and did nothing
            self.assertEqual(got["current"], len(link))
            self.assertTrue(s.client.running())

    def test_the_invoke_key_is_out_of_reach_of_page_script(self):
        # On the hosted page, which holds the key, and on a page of another origin, which is
        # given none: the page wraps every primitive the transport could hand the key to, puts
        # getters on Object.prototype, gathers everything it can see of the bridge, and calls
        # over both paths. Nothing it sees holds the key.
        script = """
const texts = [];
// What the wrappers were handed, kept as it is and written out once the hunt is over.
const handed = [];
const note = (what) => handed.push(what);
const JSON_stringify = JSON.stringify;
const realFetch = window.fetch;
window.fetch = function (url, init) { note([String(url), init]); return realFetch.apply(this, arguments); };
const setHeader = Headers.prototype.set;
Headers.prototype.set = function (name, value) { note([name, value]); return setHeader.call(this, name, value); };
const append = Headers.prototype.append;
Headers.prototype.append = function (name, value) { note([name, value]); return append.call(this, name, value); };
JSON.stringify = function (...args) { const text = JSON_stringify(...args); texts.push(String(text)); return text; };
const post = window.webkit && window.webkit.messageHandlers;
for (const name of ['headers', 'method', 'body', 'mode', 'credentials', 'cache', 'signal',
                    'bubbles', 'cancelable', 'composed', 'detail', 'toJSON', 'then']) {
  Object.defineProperty(Object.prototype, name, {configurable: true,
                                                 get() { note(this); return undefined; }});
}
document.addEventListener('quizora-bridge-message', (e) => note(e.detail), true);
window.addEventListener('quizora-bridge-message', (e) => note(e.detail), true);

// Everything page script can see of the bridge.
const seenObjects = new Set();
function gather(value, depth) {
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) {
    if (typeof value === 'string') texts.push(value);
    return;
  }
  if (seenObjects.has(value) || depth > 4) return;
  seenObjects.add(value);
  if (typeof value === 'function') {
    try { texts.push(Function.prototype.toString.call(value)); } catch (e) {}
  }
  for (const key of Reflect.ownKeys(value)) {
    texts.push(String(key));
    let d;
    try { d = Object.getOwnPropertyDescriptor(value, key); } catch (e) { continue; }
    if (!d) continue;
    for (const v of [d.value, d.get, d.set]) gather(v, depth + 1);
  }
  try { gather(Object.getPrototypeOf(value), depth + 1); } catch (e) {}
}
const outcomes = [await call('plugin:app|version'),
                  await call('plugin:app|version', {}, {headers: {'X-Extra': '1'}})];
for (const name of Reflect.ownKeys(window)) {
  let d;
  try { d = Object.getOwnPropertyDescriptor(window, name); } catch (e) { continue; }
  if (!d || name === 'texts' || name === 'seenObjects') continue;
  if (typeof name === 'string' && /^(__|ipc$|isKite$|webkit$)/.test(name)) {
    texts.push(name);
    for (const v of [d.value, d.get, d.set]) gather(v, 0);
  }
}
// Error stacks and messages from inside the bridge: a payload that throws while encoded, a
// callback that throws, a bad channel object.
const traps = [
  () => internals.invoke('plugin:app|version', {toJSON() { throw new Error('mine'); }}),
  () => internals.invoke('plugin:app|version', {get x() { throw new Error(new Error().stack); }}),
  () => internals.invoke('plugin:app|version', {c: {__KITE_TO_IPC_KEY__() { throw new Error(new Error().stack); }}}),
  () => internals.postMessage(null),
  () => internals.postMessage({cmd: 'plugin:app|version', options: {headers: 5}}),
  () => internals.runCallback(123456789, 1),
];
for (const trap of traps) {
  try {
    const r = trap();
    if (r && r.catch) await r.catch((e) => texts.push(String(e), String(e && e.stack)));
  } catch (e) {
    texts.push(String(e), String(e && e.stack));
  }
}
// And the message path, with every wrapper still in place.
blockIpc();
outcomes.push(await call('plugin:app|version'),
              await call('plugin:app|version', {}, {headers: {'X-Extra': '1'}}));
texts.push(document.documentElement.outerHTML);
for (const s of document.scripts) texts.push(s.textContent);
texts.push(JSON_stringify(performance.getEntries().map((e) => e.name)));
for (const name of ['headers', 'method', 'body', 'mode', 'credentials', 'cache', 'signal',
                    'bubbles', 'cancelable', 'composed', 'detail', 'toJSON', 'then']) {
  delete Object.prototype[name];
}
for (const what of handed) {
  try { texts.push(String(JSON_stringify(what))); } catch (e) { texts.push(String(what)); }
}
const key = await leakedKey();
const found = texts.filter((t) => t.includes(key)).map((t) => t.slice(0, 200));
await report({keyLength: key.length, gathered: texts.length, found, outcomes,
              origin: location.origin});
"""
        main = hostile_page(script + f"""
location.href = {json.dumps(OTHER_URL + 'remote')};""")
        with Session({"/": main}, name="key-hunt",
                     other_routes={"/remote": hostile_page(script)}) as s:
            s.start_client()
            for origin, outcome in ((harness.APP_URL, {"ok": "6.4.9"}),
                                    (OTHER_URL, {"error": "missing Kite-Invoke-Key header"})):
                got = s.wait_report(timeout=90)
                no_failure(self, got)
                self.assertEqual(got["origin"] + "/", origin)
                self.assertEqual(got["keyLength"], 20)
                self.assertGreater(got["gathered"], 50)
                self.assertEqual(got["found"], [])
                self.assertEqual(got["outcomes"][:2], [outcome] * 2)
                # Over the message path the missing key is a record without it.
                if "error" in outcome:
                    for result in got["outcomes"][2:]:
                        self.assertTrue(result["error"].startswith(
                            "missing field `__KITE_INVOKE_KEY__`"), result)
                else:
                    self.assertEqual(got["outcomes"][2:], [outcome] * 2)

    def test_malformed_command_names_and_headers_reach_no_handler(self):
        names = ["plugin:event|emit|x", "plugin:event||emit", "plugin:event|emit\u0000",
                 "plugin:event\u0000|emit", "plugin:event%7Cemit", "plugin%3Aevent%7Cemit",
                 "plugin:event%257Cemit", "plugin:event|emit?x=1", "plugin:event|emit#x",
                 "plugin:event|emit/", " plugin:event|emit", "plugin:event|EMIT",
                 "plugin:event|emit" + "|" * 5000, "plugin:\u00e9vent|emit"]
        script = f"""
const seen = [];
await listenProbe(seen);
const names = {json.dumps(names)};
const out = {{http: [], message: [], raw: []}};
for (const name of names) {{
  out.http.push(await call(name, {{event: 'probe', payload: name}}));
}}
// Raw requests: ids and key headers that are overlong or not numbers, addresses the transport
// would never build. The key is wrong or absent in all of them, or an id header is bad.
const emit = 'ipc://localhost/plugin%3Aevent%7Cemit';
const body = JSON.stringify({{event: 'probe', payload: 'raw'}});
const json = {{'Content-Type': 'application/json'}};
const raws = [
  [emit, {{...json, 'Kite-Callback': '1'.repeat(100000), 'Kite-Error': '2'}}],
  [emit, {{...json, 'Kite-Callback': '1', 'Kite-Error': '2', 'Kite-Invoke-Key': 'k'.repeat(100000)}}],
  [emit, {{...json, 'Kite-Callback': '1', 'Kite-Error': '2', 'X-Big': 'v'.repeat(200000)}}],
  [emit + '%00', {{...json, 'Kite-Callback': '1', 'Kite-Error': '2'}}],
  ['ipc://localhost/plugin%253Aevent%257Cemit', {{...json, 'Kite-Callback': '1', 'Kite-Error': '2'}}],
  [emit, {{...json, 'Kite-Callback': '0x1', 'Kite-Error': '2', 'Kite-Invoke-Key': 'k'}}],
];
for (const [url, headers] of raws) {{
  out.raw.push(await settle(fetch(url, {{method: 'POST', headers, body}}), 1500));
}}
blockIpc();
for (const name of names) {{
  out.message.push(await call(name, {{event: 'probe', payload: name}}));
}}
// Records that do not parse, where the parser's message quotes bytes that are not ASCII: only
// a console error in the page.
const errors = [];
const consoleError = console.error;
console.error = (...args) => errors.push(String(args[0]));
for (const text of ['\\u20ac', '{{"cmd": "\\u00e9', '[\\u2028', '\\ud83d\\ude00']) {{
  window.ipc.postMessage(text);
}}
await call('plugin:app|version');
console.error = consoleError;
out.errors = errors;
// A well-formed emit still arrives, and it is the only one.
await call('plugin:event|emit', {{event: 'probe', payload: 'valid'}});
await new Promise((resolve) => setTimeout(resolve, 300));
out.seen = seen;
report(out);
"""
        with Session({"/": hostile_page(script)}, name="bad-names") as s:
            s.start_client()
            got = s.wait_report(timeout=60)
            no_failure(self, got)
            self.assertEqual(got["seen"], ["valid"])
            self.assertEqual(len(got["errors"]), 4, got["errors"])
            for path in ("http", "message"):
                for name, outcome in zip(names, got[path]):
                    self.assertIn("error", outcome, (path, name, outcome))
                    # A name without the service prefix is the program's own command: there is
                    # none. Every other one names no granted command.
                    why = "not allowed by ACL" if name.startswith("plugin:") else "not found"
                    self.assertEqual(outcome["error"], f"Command {name} {why}", (path, name))
            raw = got["raw"]
            numeric = "Kite callback header value must be a numeric string"
            # The headers are read in order: key, origin, then the ids.
            self.assertEqual(raw[0], {"status": 500, "text": "missing Kite-Invoke-Key header"})
            # A wrong key: dropped unanswered, the exchange failed at once.
            self.assertEqual(raw[1], {"rejected": "TypeError: Load failed"})
            missing = {"status": 500, "text": "missing Kite-Invoke-Key header"}
            self.assertEqual(raw[2:5], [missing] * 3)
            self.assertEqual(raw[5], {"status": 500, "text": numeric})
            lines = s.client.stderr.splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("invoke key did not match", lines[0])
            self.assertTrue(s.client.running())

    def test_blob_bodies_are_never_read_for_a_call_that_is_not_admitted(self):
        # Reading a Blob body (or FormData holding one) crashes the engine inside the body
        # accessor, so the headers decide first. Every request here would crash the client if
        # its body were read: none without the key, none for a command without a grant, none
        # for the channel read-back, from the hosted page and from a page of another origin.
        bodies = """
function blobBodies() {
  const form = new FormData();
  form.append('file', new Blob(['x'.repeat(5000)]), 'f.bin');
  form.append('text', 'v');
  return [new Blob(['{}'], {type: 'application/json'}), new Blob([new Uint8Array(70000)]),
          form];
}
async function postAll(key, commands, headers) {
  const out = [];
  for (const cmd of commands) {
    for (const body of blobBodies()) {
      const h = {'Kite-Callback': '1', 'Kite-Error': '2', ...headers};
      if (key !== null) h['Kite-Invoke-Key'] = key;
      const r = await settle(fetch('ipc://localhost/' + encodeURIComponent(cmd),
                                   {method: 'POST', headers: h, body}), 1500);
      out.push(r);
    }
  }
  return out;
}
"""
        local = hostile_page(bodies + """
const key = await leakedKey();
const out = {
  noKey: await postAll(null, ['plugin:app|version'], {}),
  wrongKey: await postAll('x'.repeat(20), ['plugin:app|version'], {}),
  notGranted: await postAll(key, ['plugin:window|close', 'plugin:log|log', 'plugin:window'], {}),
  channel: await postAll(key, ['plugin:__KITE_CHANNEL__|fetch'], {'Kite-Channel-Id': '0'}),
  version: await call('plugin:app|version'),
};
await report(out);
location.href = ORIGIN + 'remote';
""".replace("ORIGIN", json.dumps(OTHER_URL)))
        remote = hostile_page(bodies + """
const key = await leakedKey();
report({key: typeof key, remote: await postAll(key, ['plugin:app|version', 'plugin:event|emit'], {}),
        version: await call('plugin:app|version')});
""")
        with Session({"/": local}, name="blob-bodies", other_routes={"/remote": remote}) as s:
            s.start_client()
            got = s.wait_report(timeout=60)
            no_failure(self, got)
            # Each triple is a JSON Blob, a typeless Blob and FormData; FormData's content type
            # is refused from the headers alone.
            form = {"status": 500, "text": "content type multipart/form-data is not implemented"}
            missing = {"status": 500, "text": "missing Kite-Invoke-Key header"}
            self.assertEqual(got["noKey"], [missing] * 3)
            self.assertEqual(got["wrongKey"], [{"rejected": "TypeError: Load failed"}] * 2 + [form])

            def answered(text):
                return {"status": 200, "text": json.dumps(text)}
            refused = []
            for cmd in ("plugin:window|close", "plugin:log|log", "plugin:window"):
                refused += [answered(f"Command {cmd} not allowed by ACL")] * 2 + [form]
            self.assertEqual(got["notGranted"], refused)
            self.assertEqual(got["channel"], [answered("data not found")] * 2 + [form])
            self.assertEqual(got["version"], {"ok": "6.4.9"})
            remote_got = s.wait_report(timeout=60)
            no_failure(self, remote_got)
            self.assertEqual(remote_got["key"], "string")
            expected = []
            for cmd in ("plugin:app|version", "plugin:event|emit"):
                expected += [answered(f"Command {cmd} not allowed by ACL")] * 2 + [form]
            self.assertEqual(remote_got["remote"], expected)
            self.assertEqual(remote_got["version"], {"error": "missing Kite-Invoke-Key header"})
            self.assertTrue(s.client.running())

    def test_json_nested_too_deep_is_refused_before_it_is_built(self):
        # 100,000 levels in the arguments of the commands that copy their arguments whole,
        # sent as text on both paths (the page could not even serialise such a value itself).
        script = """
const key = await leakedKey();
const deep = '['.repeat(100000) + ']'.repeat(100000);
const shallow = '['.repeat(120) + ']'.repeat(120);
const args = (payload) => ({
  'plugin:event|emit': `{"event":"probe","payload":${payload}}`,
  'plugin:event|emit_to': `{"target":{"kind":"Any"},"event":"probe","payload":${payload}}`,
  'plugin:menu|new': `{"items":[],"options":${payload}}`,
});
const seen = [];
await listenProbe(seen);
const out = {http: {}, message: {}};
for (const [cmd, body] of Object.entries(args(deep))) {
  const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd), {method: 'POST', body,
      headers: {'Content-Type': 'application/json', 'Kite-Callback': '1', 'Kite-Error': '2',
                'Kite-Invoke-Key': key}});
  out.http[cmd] = [r.status, await r.text()];
  out.message[cmd] = await post((ok, err) =>
      `{"cmd":${JSON.stringify(cmd)},"callback":${ok},"error":${err},` +
      `"__KITE_INVOKE_KEY__":${JSON.stringify(key)},"payload":${body}}`);
}
// 120 levels are fine.
out.shallow = await post((ok, err) =>
    `{"cmd":"plugin:event|emit","callback":${ok},"error":${err},` +
    `"__KITE_INVOKE_KEY__":${JSON.stringify(key)},"payload":${args(shallow)['plugin:event|emit']}}`);
await new Promise((resolve) => setTimeout(resolve, 300));
out.seen = seen.map((p) => JSON.stringify(p).length);
out.version = await call('plugin:app|version');
report(out);
"""
        with Session({"/": hostile_page(script)}, name="too-deep") as s:
            s.start_client()
            got = s.wait_report(timeout=60)
            no_failure(self, got)
            refusal = "JSON nested deeper than 128 levels"
            for cmd in ("plugin:event|emit", "plugin:event|emit_to", "plugin:menu|new"):
                self.assertEqual(got["http"][cmd], [500, refusal], cmd)
                self.assertEqual(got["message"][cmd], {"error": refusal}, cmd)
            self.assertEqual(got["shallow"], {"ok": None})
            self.assertEqual(got["seen"], [240])
            self.assertEqual(got["version"], {"ok": "6.4.9"})
            self.assertTrue(s.client.running())

    def test_requests_with_a_wrong_key_are_ended_and_freed(self):
        measured = threading.Event()
        script = """
const body = 'x'.repeat(1024);
const headers = {'Content-Type': 'application/octet-stream', 'Kite-Callback': '1',
                 'Kite-Error': '2', 'Kite-Invoke-Key': 'x'.repeat(20)};
async function flood(count) {
  const outcomes = {};
  for (let done = 0; done < count; done += 100) {
    const batch = [];
    for (let i = 0; i < 100; i++) {
      batch.push(fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body, headers})
          .then((r) => 'answered ' + r.status, (e) => String(e)));
    }
    for (const outcome of await Promise.all(batch)) outcomes[outcome] = (outcomes[outcome] || 0) + 1;
  }
  return outcomes;
}
const warm = await flood(500);
await report({warm});
await fetch('/measured');
report({flood: await flood(5000), version: await call('plugin:app|version')});
"""
        routes = {"/": hostile_page(script), "/measured": Response("", hold=measured)}
        with Session(routes, name="wrong-keys") as s:
            client = s.start_client()
            began = time.monotonic()
            got = s.wait_report(timeout=60)
            self.assertEqual(got, {"warm": {"TypeError: Load failed": 500}})
            before = resident_mib(client.pid)
            measured.set()
            got = s.wait_report(timeout=120)
            no_failure(self, got)
            self.assertEqual(got["flood"], {"TypeError: Load failed": 5000})
            self.assertEqual(got["version"], {"ok": "6.4.9"})
            # Not one request held: 5,000 of them kept cost some 70 MiB. (The sanitizer's
            # allocator keeps freed memory back for a while, so there the figure says nothing.)
            if not harness.sanitized_client():
                self.assertLess(resident_mib(client.pid) - before, 8)
            # At most a line a second, and together they count every request.
            wait_for(lambda: sum(dropped_counts(client.stderr)) == 5500,
                     what=lambda: f"every dropped request counted: {client.stderr}")
            took = time.monotonic() - began
            lines = client.stderr.splitlines()
            self.assertEqual(len(lines), len(dropped_counts(client.stderr)), lines)
            # The first line, then one a second at most, over no more than the case's time.
            self.assertLessEqual(len(lines), 1 + took, lines)

    def test_a_record_that_does_not_parse_fails_its_call(self):
        # The error callback gets the parser's text wherever the record still shows its id.
        script = """
const errors = [];
console.error = (...args) => errors.push(String(args[0]));
const key = await leakedKey();
const out = {
  noCmd: await post({payload: {}, __KITE_INVOKE_KEY__: key}),
  cut: await post((ok, err) => `{"callback":${ok},"error":${err},"cmd":"plugin:app|version","pay`),
  badType: await post({cmd: 7, payload: {}, __KITE_INVOKE_KEY__: key}),
  noIds: await post(() => '{"cmd":"plugin:app|version"', 500),
};
out.errors = errors;
report(out);
"""
        with Session({"/": hostile_page(script)}, name="bad-records") as s:
            s.start_client()
            got = s.wait_report(timeout=30)
            no_failure(self, got)
            self.assertTrue(got["noCmd"]["error"].startswith("missing field `cmd`"), got)
            self.assertIn("parse error", got["cut"]["error"])
            self.assertTrue(got["badType"]["error"].startswith("invalid type for field `cmd`"))
            self.assertEqual(got["noIds"], {"pending": True})
            self.assertEqual(got["errors"], [got["noCmd"]["error"], got["cut"]["error"],
                                             got["badType"]["error"], got["errors"][3]])
            self.assertIn("parse error", got["errors"][3])


if __name__ == "__main__":
    harness.main()
