#!/usr/bin/python3
"""End-to-end cases of hostile pages: a page of another origin in the main window, a
cross-origin frame inside the hosted page, hunts for the invoke key, malformed command names and
headers, and request bodies the engine cannot hand over safely (Blob, FormData). Each case
checks that nothing ran that should not have, and that the client is still there and answering.

The remote page's refusal over the HTTP path, for every granted command, is
test_bridge.BridgeTest.test_a_page_of_another_origin_is_refused; here it is the message path.
"""

import json
import unittest

import harness
from harness import OTHER_URL, Session, page, wait_for
from test_bridge import GRANTED_COMMANDS, INVOKE_ALL

# call(cmd, args, options) is invoke with the outcome as {ok} or {error}; settle(promise, ms)
# gives {pending: true} for a promise that has not settled after `ms`; blockIpcFetch() makes the
# transport take the message path from then on.
HELPERS_JS = harness.CALL_JS + """
const internals = window.__KITE_INTERNALS__;
function settle(promise, ms) {
  return Promise.race([
    promise.then(async (r) => ({status: r.status, text: await r.text()}),
                 (e) => ({rejected: String(e)})),
    new Promise((resolve) => setTimeout(() => resolve({pending: true}), ms)),
  ]);
}
const realFetch = window.fetch;
function blockIpcFetch() {
  window.fetch = (url, options) => String(url).startsWith('ipc:')
      ? Promise.reject(new TypeError('blocked for the test')) : realFetch(url, options);
}
// The key as only the transport holds it: read off the next ipc request it makes.
async function learnKey() {
  let key;
  window.fetch = (url, options) => {
    if (String(url).startsWith('ipc:')) key = new Headers(options.headers).get('Kite-Invoke-Key');
    return realFetch(url, options);
  };
  await internals.invoke('plugin:app|version').catch(() => {});  // refused for other origins
  window.fetch = realFetch;
  return key;
}
async function listenProbe(seen) {
  const handler = internals.transformCallback((m) => seen.push(m.payload));
  return call('plugin:event|listen', {event: 'probe', target: {kind: 'Any'}, handler});
}
"""


def hostile_page(script: str, body: str = "") -> str:
    return page(HELPERS_JS + "(async () => {\n" + script + "\n})().catch((e) => "
                "report({failed: String(e && e.stack || e)}));", body=body)


def no_failure(test: unittest.TestCase, got) -> None:
    test.assertNotIn("failed", got, got.get("failed") if isinstance(got, dict) else got)


class HostilePageTest(unittest.TestCase):
    maxDiff = None

    def test_a_page_of_another_origin_is_refused_on_the_message_path(self):
        self.assertEqual(len(GRANTED_COMMANDS), 95)
        calls = [[cmd, {}] for cmd in GRANTED_COMMANDS + ["my_command"]]
        remote = page(INVOKE_ALL + HELPERS_JS + f"""
blockIpcFetch();
(async () => {{
  const results = await invokeAll({json.dumps(calls)});
  // Nothing is parked for this page: whatever id it asks for, the read-back finds nothing.
  const fetched = [];
  for (let id = 0; id < 4; id++) {{
    fetched.push(await call('plugin:__KITE_CHANNEL__|fetch', null,
                            {{headers: {{'Kite-Channel-Id': String(id)}}}}));
  }}
  report({{results, fetched, leftover: internals.callbacks.size}});
}})();
""")
        main = page(f"location.href = {json.dumps(OTHER_URL + 'remote')};")
        with Session({"/": main}, name="remote-message", other_routes={"/remote": remote}) as s:
            s.start_client()
            got = s.wait_report(timeout=60)
            outcome = {r["cmd"]: r.get("error", r.get("ok")) for r in got["results"]}
            for cmd in GRANTED_COMMANDS + ["my_command"]:
                self.assertEqual(outcome[cmd], f"Command {cmd} not allowed by ACL")
            self.assertEqual(got["fetched"], [{"error": "data not found"}] * 4)
            self.assertEqual(got["leftover"], 0)
            self.assertEqual(s.client.stderr, "")

    def test_parked_channel_data_is_read_only_by_its_own_page(self):
        # A link longer than the direct limit: its get_current answer (a JSON array) is parked
        # for the page when it asks over the message path with the HTTP path still working.
        link = "quizora://join/" + "a" * 9000
        local = hostile_page("""
const key = await learnKey();
// Hold every read-back the native side asks this page to make, so the data stays parked.
window.fetch = (url, options) => String(url).includes('__KITE_CHANNEL__')
    ? new Promise(() => {}) : realFetch(url, options);
const got = [];
for (let i = 0; i < 2; i++) {
  const ok = internals.transformCallback((v) => got.push(v), true);
  const err = internals.transformCallback((v) => got.push({error: v}), true);
  window.ipc.postMessage(JSON.stringify({
    cmd: 'plugin:deep-link|get_current', callback: ok, error: err, payload: {},
    options: {customProtocolIpcBlocked: false}, __KITE_INVOKE_KEY__: key}));
}
// A frame of another origin tries to read the parked data (ids 0 and 1) and reports.
const frame = document.createElement('iframe');
frame.src = ORIGIN + 'frame';
document.body.appendChild(frame);
const fromFrame = await new Promise((resolve) =>
    window.addEventListener('message', (e) => resolve(e.data), {once: true}));
window.fetch = realFetch;
const first = await call('plugin:__KITE_CHANNEL__|fetch', null,
                         {headers: {'Kite-Channel-Id': '0'}});
const again = await call('plugin:__KITE_CHANNEL__|fetch', null,
                         {headers: {'Kite-Channel-Id': '0'}});
await report({fromFrame, first: first.ok ? first.ok[0].length : first, again,
              parked: got.length});
location.href = ORIGIN + 'remote';
""".replace("ORIGIN", json.dumps(OTHER_URL)))
        frame = page("""
(async () => {
  const tries = [];
  for (const id of ['0', '1']) {
    tries.push(await settleFetch(fetch('ipc://localhost/plugin%3A__KITE_CHANNEL__%7Cfetch', {
      method: 'POST', headers: {'Kite-Channel-Id': id, 'Kite-Callback': '1', 'Kite-Error': '2',
                                'Kite-Invoke-Key': 'x'.repeat(20)}})));
  }
  parent.postMessage({tries, bridge: typeof window.__KITE_INTERNALS__}, '*');
})();
function settleFetch(promise) {
  return Promise.race([
    promise.then(async (r) => ({status: r.status, text: await r.text()}),
                 (e) => ({rejected: String(e)})),
    new Promise((resolve) => setTimeout(() => resolve({pending: true}), 1500)),
  ]);
}
""")
        # The page the window moves to: id 1 was still parked for the page before it.
        remote = hostile_page("""
const fetched = [];
for (const id of ['0', '1', '2']) {
  fetched.push(await call('plugin:__KITE_CHANNEL__|fetch', null,
                          {headers: {'Kite-Channel-Id': id}}));
}
report({remote: fetched});
""")
        with Session({"/": local}, name="channel-own-data",
                     other_routes={"/frame": frame, "/remote": remote}) as s:
            s.start_client(args=[link])
            got = s.wait_report(timeout=30)
            no_failure(self, got)
            # The frame's requests carry no valid key: dropped unanswered, nothing read.
            self.assertEqual(got["fromFrame"], {"tries": [{"pending": True}] * 2,
                                                "bridge": "undefined"})
            self.assertEqual(got["first"], len(link))
            self.assertEqual(got["again"], {"error": "data not found"})
            self.assertEqual(got["parked"], 0)  # the held read-backs never called back
            remote_got = s.wait_report(timeout=30)
            self.assertEqual(remote_got, {"remote": [{"error": "data not found"}] * 3})
            lines = s.client.stderr.splitlines()
            self.assertEqual(len(lines), 2, lines)
            self.assertTrue(all("invoke key did not match" in line for line in lines), lines)
            self.assertTrue(s.client.running())

    def test_a_cross_origin_frame_runs_no_handler(self):
        frame = page("""
(async () => {
  const out = {globals: [typeof window.__KITE_INTERNALS__, typeof window.ipc]};
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.ipc;
  out.handler = typeof handler;
  const record = (key) => JSON.stringify({cmd: 'plugin:event|emit', callback: 1, error: 2,
      payload: {event: 'probe', payload: 'from the frame'}, __KITE_INVOKE_KEY__: key});
  if (handler) {
    handler.postMessage(record('x'.repeat(20)));
    handler.postMessage(record(''));
    handler.postMessage('\\u20ac not a record');  // the parser's message is not all ASCII
    handler.postMessage('{"cmd": 1}');
  }
  const emit = 'ipc://localhost/' + encodeURIComponent('plugin:event|emit');
  const body = JSON.stringify({event: 'probe', payload: 'from the frame'});
  const ids = {'Kite-Callback': '1', 'Kite-Error': '2', 'Content-Type': 'application/json'};
  const blob = new Blob([body], {type: 'application/json'});
  const form = new FormData();
  form.append('file', new Blob(['x'.repeat(1000)]), 'f.bin');
  out.fetches = [];
  for (const [headers, b] of [[ids, body], [{...ids, 'Kite-Invoke-Key': 'x'.repeat(20)}, body],
                              [{...ids, 'Kite-Invoke-Key': 'x'.repeat(20)}, blob],
                              [{'Kite-Invoke-Key': 'x'.repeat(20)}, form], [ids, blob]]) {
    out.fetches.push(await settleFetch(fetch(emit, {method: 'POST', headers, body: b})));
  }
  parent.postMessage(out, '*');
})();
function settleFetch(promise) {
  return Promise.race([
    promise.then(async (r) => ({status: r.status, text: await r.text()}),
                 (e) => ({rejected: String(e)})),
    new Promise((resolve) => setTimeout(() => resolve({pending: true}), 1500)),
  ]);
}
""")
        local = hostile_page("""
const seen = [];
await listenProbe(seen);
const frame = document.createElement('iframe');
frame.src = ORIGIN + 'frame';
document.body.appendChild(frame);
const fromFrame = await new Promise((resolve) =>
    window.addEventListener('message', (e) => resolve(e.data), {once: true}));
// The page's own emit arrives: the frame's did not.
await call('plugin:event|emit', {event: 'probe', payload: 'from the page'});
await new Promise((resolve) => setTimeout(resolve, 300));
report({fromFrame, seen, version: await call('plugin:app|version')});
""".replace("ORIGIN", json.dumps(OTHER_URL)))
        with Session({"/": local}, name="frame", other_routes={"/frame": frame}) as s:
            s.start_client()
            got = s.wait_report(timeout=30)
            no_failure(self, got)
            self.assertEqual(got["seen"], ["from the page"])
            self.assertEqual(got["version"], {"ok": "6.4.9"})
            frame_got = got["fromFrame"]
            self.assertEqual(frame_got["globals"], ["undefined", "undefined"])
            missing = {"status": 500, "text": "missing Kite-Invoke-Key header"}
            self.assertEqual(frame_got["fetches"], [
                missing, {"pending": True}, {"pending": True},
                {"status": 500, "text": "missing Kite-Callback header"}, missing])
            lines = s.client.stderr.splitlines()
            # One line per request with a wrong key: the posted records (if the frame could reach
            # the handler) and the two fetches that got that far.
            posted = 2 if frame_got["handler"] == "object" else 0
            self.assertEqual(len(lines), posted + 2, lines)
            self.assertTrue(all("invoke key did not match" in line for line in lines), lines)
            self.assertTrue(s.client.running())

    def test_the_invoke_key_is_out_of_reach_of_page_script(self):
        script = """
// Everything page script can see of the bridge, gathered before the key is known.
const texts = [];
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
await call('plugin:app|version');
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
texts.push(document.documentElement.outerHTML);
for (const s of document.scripts) texts.push(s.textContent);
texts.push(JSON.stringify(performance.getEntries().map((e) => e.name)));
const key = await learnKey();
const found = texts.filter((t) => t.includes(key)).map((t) => t.slice(0, 200));
report({keyLength: key.length, gathered: texts.length, found,
        stillWorks: await call('plugin:app|version')});
"""
        with Session({"/": hostile_page(script)}, name="key-hunt") as s:
            s.start_client()
            got = s.wait_report(timeout=30)
            no_failure(self, got)
            self.assertEqual(got["keyLength"], 20)
            self.assertGreater(got["gathered"], 50)
            self.assertEqual(got["found"], [])
            self.assertEqual(got["stillWorks"], {"ok": "6.4.9"})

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
blockIpcFetch();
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
            self.assertEqual(raw[1], {"pending": True})  # a wrong key: dropped unanswered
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
const key = await learnKey();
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
const key = await learnKey();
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
            self.assertEqual(got["wrongKey"], [{"pending": True}] * 2 + [form])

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
            self.assertEqual(remote_got["version"],
                             {"error": "Command plugin:app|version not allowed by ACL"})
            self.assertTrue(s.client.running())


if __name__ == "__main__":
    harness.main()
