#!/usr/bin/python3
"""End-to-end cases of events and channels: subscriptions made by the page in the real web
view, deliveries of the page's own emits and of the window's events, the close path with and
without a close-requested listener, a reload, and the channel read-back command."""

import queue
import unittest

import harness
from harness import Session, holds_for, page, wait_for

# Page helpers: listen(event, target, tag) subscribes a callback that records
# {tag, event, payload, id} in `seen` (and reports it when `live` is set); call(cmd, args) is
# invoke with the outcome as {ok} or {error}; barrier() resolves once every event emitted before
# it has been delivered (deliveries are evaluated in the order they were emitted).
EVENTS_JS = harness.CALL_JS + """
const seen = [];
let live = false;
const internals = window.__KITE_INTERNALS__;
function listen(event, target, tag) {
  const handler = internals.transformCallback((message) => {
    const record = {tag, event: message.event, payload: message.payload, id: message.id};
    seen.push(record);
    if (live) report({delivery: record});
  });
  return call('plugin:event|listen', {event, target, handler});
}
let barriers = 0;
async function barrier() {
  const name = 'barrier-' + barriers++;
  let done;
  const arrived = new Promise((resolve) => done = resolve);
  const handler = internals.transformCallback(() => done());
  await internals.invoke('plugin:event|listen', {event: name, target: {kind: 'Any'}, handler});
  await internals.invoke('plugin:event|emit', {event: name});
  await arrived;
}
function take() {
  return seen.splice(0).map(({tag, payload, id}) => [tag, payload, id]);
}
"""

ANY = {"kind": "Any"}

# Another window for the focus to move to, on the lane's display server (X11: xmessage).
OTHER_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="Other")
window.set_default_size(300, 200)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


def events_page(script: str) -> str:
    return page(EVENTS_JS + "(async () => {\n" + script + "\n})().catch((e) => "
                "report({failed: String(e && e.stack || e)}));")


class EventsTest(unittest.TestCase):
    maxDiff = None

    def test_listen_emit_emit_to_and_unlisten_from_the_page(self):
        script = """
const ids = [];
const targets = [
  ['any', {kind: 'Any'}],
  ['anylabel', {kind: 'AnyLabel', label: 'main'}],
  ['app', {kind: 'App'}],
  ['window', {kind: 'Window', label: 'main'}],
  ['webview', {kind: 'Webview', label: 'main'}],
  ['webviewwindow', {kind: 'WebviewWindow', label: 'main'}],
  ['other', {kind: 'Window', label: 'other'}],
];
ids.push((await listen('my-app:update/v2_x', {kind: 'Any'}, 'first')).ok);
ids.push((await listen('my-app:update/v2_x', {kind: 'Any'}, 'second')).ok);
for (const [tag, target] of targets) ids.push((await listen('probe', target, tag)).ok);
const out = {ids};

out.emit = await call('plugin:event|emit', {event: 'my-app:update/v2_x'});
await barrier();
out.both = take();

const deliveries = {};
for (const [name, target, payload] of [
    ['anylabel', {kind: 'AnyLabel', label: 'main'}, 1],
    ['app', {kind: 'App'}, 2],
    ['any', {kind: 'Any'}, 3],
    ['window', {kind: 'Window', label: 'main'}, 4],
    ['webview', {kind: 'Webview', label: 'main'}, {deep: [5]}]]) {
  await call('plugin:event|emit_to', {target, event: 'probe', payload});
  await barrier();
  deliveries[name] = take();
}
out.deliveries = deliveries;

out.unlisten = [await call('plugin:event|unlisten', {event: 'my-app:update/v2_x', eventId: ids[0]}),
                await call('plugin:event|unlisten', {event: 'my-app:update/v2_x', eventId: ids[0]}),
                await call('plugin:event|unlisten', {event: 'never', eventId: 12345})];
await call('plugin:event|emit', {event: 'my-app:update/v2_x', payload: 'after'});
await barrier();
out.afterUnlisten = take();

out.names = [];
for (const name of ['a b', 'full.stop', '', 'ünï:名前']) {
  out.names.push((await listen(name, {kind: 'Any'}, name)).error || 'ok');
}
out.badArgs = [
  await call('plugin:event|listen', {event: 'e', target: {kind: 'Window'}, handler: 1}),
  await call('plugin:event|listen', {event: 'e', target: {kind: 'Any'}, handler: -1}),
  await call('plugin:event|emit', {payload: 1}),
  await call('plugin:event|emit_to', {event: 'e', target: {kind: 'Nobody'}}),
];
report(out);
"""
        with Session({"/": events_page(script)}, name="events") as s:
            s.start_client()
            got = s.wait_report()
            self.assertNotIn("failed", got, got.get("failed"))
            # One counter for the process, from 0 (the barriers take ids too).
            self.assertEqual(got["ids"], list(range(9)))
            self.assertEqual(got["emit"], {"ok": None})
            self.assertEqual(got["both"], [["first", None, 0], ["second", None, 1]])
            d = got["deliveries"]
            self.assertEqual(d["anylabel"], [["any", 1, 2], ["anylabel", 1, 3], ["window", 1, 5],
                                             ["webview", 1, 6], ["webviewwindow", 1, 7]])
            self.assertEqual(d["app"], [["any", 2, 2], ["app", 2, 4]])
            self.assertEqual([tag for tag, _, _ in d["any"]],
                             ["any", "anylabel", "app", "window", "webview", "webviewwindow",
                              "other"])
            self.assertEqual(d["window"], [["any", 4, 2], ["anylabel", 4, 3], ["window", 4, 5]])
            self.assertEqual(d["webview"], [["any", {"deep": [5]}, 2],
                                            ["anylabel", {"deep": [5]}, 3],
                                            ["webview", {"deep": [5]}, 6]])
            self.assertEqual(got["unlisten"], [{"ok": None}] * 3)
            self.assertEqual(got["afterUnlisten"], [["second", "after", 1]])
            rule = ("invalid args `event` for command `listen`: Event name must include only "
                    "alphanumeric characters, `-`, `/`, `:` and `_`.")
            self.assertEqual(got["names"], [rule, rule, "ok", "ok"])
            self.assertEqual([r.get("error") for r in got["badArgs"]], [
                "invalid args `target` for command `listen`: missing field `label`",
                "invalid args `handler` for command `listen`: invalid value: integer `-1`, "
                "expected u32",
                "command emit missing required key event",
                "invalid args `target` for command `emit_to`: unknown variant `Nobody`, expected "
                "one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`",
            ])

    def test_window_events_reach_window_and_any_subscriptions(self):
        script = """
for (const event of ['kite://resize', 'kite://focus', 'kite://blur']) {
  await listen(event, {kind: 'Any'}, 'any');
  await listen(event, {kind: 'Window', label: 'main'}, 'window');
  await listen(event, {kind: 'Webview', label: 'main'}, 'webview');
}
live = true;
report({ready: true});
"""
        with Session({"/": events_page(script)}, name="window-events") as s:
            s.start_client()
            self.assertEqual(s.wait_report(), {"ready": True})
            window = s.wait_window()
            deliveries = []

            def drain():
                while True:
                    try:
                        value = s.server.reports.get_nowait()
                    except queue.Empty:
                        break
                    deliveries.append(value["delivery"])
                s.check_client_running()

            def await_tags(event, payload, action):
                """Runs `action`, then waits until `event` with `payload` has reached the Any
                and the Window subscription."""
                drain()
                start = len(deliveries)
                action()

                def tags():
                    drain()
                    return {d["tag"] for d in deliveries[start:]
                            if d["event"] == event and d["payload"] == payload}
                wait_for(lambda: tags() == {"any", "window"},
                         what=lambda: f"{event} {payload} (seen {deliveries[start:]})")

            if harness.WAYLAND:
                # Only the compositor sizes a Wayland window: a double click on GTK's title
                # bar maximises it.
                x, y, w, _ = s.window_box(window)
                await_tags("kite://resize", {"width": harness.SCREEN[0],
                                             "height": harness.SCREEN[1] - harness.CSD_TITLE_BAR},
                           lambda: s.x("xdotool", "mousemove", str(x + w // 2),
                                       str(y + harness.CSD_TITLE_BAR // 2),
                                       "click", "--repeat", "2", "--delay", "100", "1"))
            else:
                await_tags("kite://resize", {"width": 900, "height": 600},
                           lambda: s.resize(window, 900, 600))
            # Focus moves to another window and back.
            others = []

            def open_other():
                if harness.WAYLAND:
                    s._spawn("other", ["/usr/bin/python3", "-c", OTHER_WINDOW])
                else:
                    s._spawn("xmessage", ["xmessage", "-title", "Other", "another window"])
                others.append(s.wait_window("Other"))
                s.activate(others[0])
            await_tags("kite://blur", None, open_other)
            await_tags("kite://focus", None, lambda: s.activate(window))

            # The Webview subscriptions heard none of it.
            holds_for(lambda: drain() or not any(d["tag"] == "webview" for d in deliveries),
                      0.5, what=lambda: f"no webview deliveries (seen {deliveries})")
            by_tag = {}
            for d in deliveries:
                by_tag.setdefault(d["tag"], set()).add(d["id"])
            self.assertEqual(by_tag, {"any": {0, 3, 6}, "window": {1, 4, 7}})

    def test_a_close_requested_listener_keeps_the_window_until_the_page_lets_go(self):
        # The page hears the first close request and stops listening; the second one closes.
        script = """
const target = {kind: 'Window', label: 'main'};
let id;
const handler = internals.transformCallback(async (message) => {
  await internals.invoke('plugin:event|unlisten', {event: 'kite://close-requested', eventId: id});
  report({closeRequested: message});
});
id = await internals.invoke('plugin:event|listen',
                            {event: 'kite://close-requested', target, handler});
report({ready: id});
"""
        with Session({"/": events_page(script)}, name="close-listener") as s:
            client = s.start_client()
            self.assertEqual(s.wait_report(), {"ready": 0})
            window = s.wait_window()
            s.close_window()
            self.assertEqual(s.wait_report(), {"closeRequested": {
                "event": "kite://close-requested", "payload": None, "id": 0}})
            holds_for(lambda: client.running() and s.find_windows() == [window], 1.0,
                      what="the window staying open")
            s.close_window()
            self.assertEqual(client.wait_exit(), 0)
            self.assertEqual(s.find_windows(), [])

    def test_without_a_listener_the_close_button_closes(self):
        script = """
await listen('kite://close-requested', {kind: 'Any'}, 'any');
await listen('kite://close-requested', {kind: 'Webview', label: 'main'}, 'webview');
report({ready: true});
"""
        with Session({"/": events_page(script)}, name="close-any") as s:
            client = s.start_client()
            self.assertEqual(s.wait_report(), {"ready": True})
            s.wait_window()
            # Any and Webview subscriptions do not put the close off.
            s.close_window()
            self.assertEqual(client.wait_exit(), 0)
            self.assertEqual(s.find_windows(), [])

    def test_a_new_document_drops_the_old_ones_subscriptions(self):
        script = """
if (!sessionStorage.getItem('reloaded')) {
  sessionStorage.setItem('reloaded', '1');
  await listen('kite://close-requested', {kind: 'Window', label: 'main'}, 'old');
  await listen('ping', {kind: 'Any'}, 'old');
  location.reload();
} else {
  const fresh = await listen('ping', {kind: 'Any'}, 'new');
  await call('plugin:event|emit', {event: 'ping', payload: 'p'});
  await barrier();
  report({fresh: fresh.ok, seen: take()});
}
"""
        with Session({"/": events_page(script)}, name="reload") as s:
            client = s.start_client()
            got = s.wait_report()
            # Ids go on counting across documents; the new document hears its own listener.
            self.assertEqual(got, {"fresh": 2, "seen": [["new", "p", 2]]})
            s.wait_window()
            # The old document's close-requested listener went with it.
            s.close_window()
            self.assertEqual(client.wait_exit(), 0)

    def test_a_throwing_listener_stops_no_other_delivery_or_answer_of_a_burst(self):
        # Scripts for the page share an evaluation: on the HTTP path the deliveries of emits
        # handled in the same turn of the UI process, on the message path an emit's delivery and
        # its answer. In each burst half the emits reach a listener that throws: every throw is
        # reported as uncaught, once, and every other delivery and every answer still arrives,
        # in order. On the HTTP path the bursts go on until two deliveries have been seen in one
        # evaluation (before a microtask ran). The page's attempt to replace the runner of
        # batched calls changes nothing.
        script = """
try { window.__quizoraRunCalls = () => {}; } catch (_) {}
if (MESSAGE_PATH) {
  // The first refused fetch moves the transport onto the message path for this document.
  blockIpc();
  console.warn = () => {};
}
const errors = [];
window.addEventListener('error', (e) => errors.push(e.message));
const boom = internals.transformCallback(() => { throw new Error('listener failed'); });
const any = {kind: 'Any'};
await internals.invoke('plugin:event|listen', {event: 'boom', target: any, handler: boom});
let inTask = false, shared = 0;
const tick = internals.transformCallback((message) => {
  seen.push(['tick', message.payload]);
  if (inTask) shared++;
  inTask = true;
  queueMicrotask(() => { inTask = false; });
});
await internals.invoke('plugin:event|listen', {event: 'tick', target: any, handler: tick});
const bursts = [];
for (let burst = 0; burst < (MESSAGE_PATH ? 3 : 10) && !shared; burst++) {
  errors.length = 0;
  const calls = [];
  for (let i = 0; i < 24; i++) {
    calls.push(call('plugin:event|emit', {event: i % 2 ? 'boom' : 'tick', payload: i}));
  }
  const answers = await Promise.all(calls);
  await barrier();
  bursts.push({answers: answers.filter((a) => !('ok' in a) || a.ok !== null),
               ticks: seen.splice(0).map(([, payload]) => payload), errors: errors.slice()});
}
report({bursts, shared: shared > 0, blocked: blockedIpc});
"""
        for path in ("http", "message"):
            flag = "const MESSAGE_PATH = " + ("true" if path == "message" else "false") + ";\n"
            with self.subTest(path=path), \
                    Session({"/": events_page(harness.BLOCK_IPC_JS + flag + script)},
                            name=f"burst-{path}") as s:
                s.start_client()
                got = s.wait_report()
                if path == "http":
                    self.assertTrue(got["shared"], got)
                # On the message path only the first call tried the HTTP path.
                self.assertEqual(got["blocked"],
                                 ["plugin:event|listen"] if path == "message" else [])
                for burst in got["bursts"]:
                    self.assertEqual(burst, {"answers": [], "ticks": list(range(0, 24, 2)),
                                             "errors": ["Error: listener failed"] * 12})


class ChannelsTest(unittest.TestCase):
    maxDiff = None

    def test_the_fetch_command_answers_only_for_parked_data(self):
        script = """
const fetchCmd = 'plugin:__KITE_CHANNEL__|fetch';
report({
  noHeader: await call(fetchCmd, null),
  badHeader: await call(fetchCmd, null, {headers: {'Kite-Channel-Id': 'x'}}),
  nothing: await call(fetchCmd, null, {headers: {'Kite-Channel-Id': '0'}}),
  unknown: await call('plugin:__KITE_CHANNEL__|other', {}),
});
"""
        with Session({"/": events_page(script)}, name="channel-fetch") as s:
            s.start_client()
            got = s.wait_report()
            self.assertEqual(got, {
                "noHeader": {"error": "missing channel id header"},
                "badHeader": {"error": "missing channel id header"},
                "nothing": {"error": "data not found"},
                # The read-back is admitted for every origin that any grant admits; the
                # service's other commands need grants of their own.
                "unknown": {"error": "Command plugin:__KITE_CHANNEL__|other not allowed by ACL"},
            })


if __name__ == "__main__":
    harness.main()
