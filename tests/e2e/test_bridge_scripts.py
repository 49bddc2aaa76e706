#!/usr/bin/python3
"""End-to-end cases of the scripts the client puts into every page: the page globals and their
protection, the callback table, frames, and the scripts that react to the mouse and keyboard."""

import json
import unittest

import harness
from harness import Session, page, wait_for

# Inspects the globals from the page's own script, which runs after the injected ones.
GLOBALS = page("""
'use strict';
const I = window.__KITE_INTERNALS__;
const hidden = (target, name) => {
  const d = Object.getOwnPropertyDescriptor(target, name);
  return d !== undefined && !d.writable && !d.enumerable && !d.configurable;
};
const invoke = I.invoke;
const strictAssignment = (assign) => {
  try { assign(); return 'no error'; } catch (e) { return e.constructor.name; }
};
const sloppy = new Function('I', 'I.invoke = null; I.callbacks = null; window.isKite = 0;');
sloppy(I);
report({
  isKite: window.isKite,
  members: Object.getOwnPropertyNames(I),
  enumerableMembers: Object.keys(I),
  membersHidden: Object.getOwnPropertyNames(I).filter((n) => n !== 'plugins')
      .every((n) => hidden(I, n)),
  globalsHidden: ['ipc', 'isKite', '__KITE_INTERNALS__', '__KITE_EVENT_PLUGIN_INTERNALS__',
                  '__internal_unstable_listeners_function_id__'].map((n) => hidden(window, n)),
  globalsListed: Object.keys(window).filter((n) => /KITE|ipc|isKite|listeners/.test(n)),
  ipcFrozen: Object.isFrozen(window.ipc) && typeof window.ipc.postMessage === 'function',
  dispatcherFrozen: Object.isFrozen(I.ipc),
  invokeUnchanged: I.invoke === invoke && I.callbacks instanceof Map && window.isKite === true,
  strictAssignment: strictAssignment(() => { I.invoke = null; }),
  redefinition: strictAssignment(() => Object.defineProperty(I, 'invoke', {value: 1})),
  metadata: I.metadata,
  pattern: I.__KITE_PATTERN__,
  patternFrozen: Object.isFrozen(I.__KITE_PATTERN__),
  path: I.plugins.path,
  pathHidden: hidden(I.plugins, 'path'),
  assetSrc: I.convertFileSrc('/tmp/a b.png'),
  ipcSrc: I.convertFileSrc('plugin:event|listen', 'ipc'),
  unregisterListener: typeof window.__KITE_EVENT_PLUGIN_INTERNALS__.unregisterListener,
  fanOut: typeof window.__internal_unstable_listeners_function_id__,
  prototypeFrozen: Object.isFrozen(Object.prototype),
  keyGlobal: Object.getOwnPropertyNames(window).filter((n) => /INVOKE_KEY/.test(n)),
});
""")

CALLBACKS = page("""
const I = window.__KITE_INTERNALS__;
const warnings = [];
const warn = console.warn;
console.warn = (...parts) => { warnings.push(parts.join(' ')); warn.apply(console, parts); };
const before = I.callbacks.size;
const calls = [];
const once = I.transformCallback((d) => { calls.push(['once', d]); return 'first'; }, true);
const kept = I.transformCallback((d) => { calls.push(['kept', d]); return 'second'; }, false);
const results = [I.runCallback(once, 1), I.runCallback(kept, 2), I.runCallback(kept, 3),
                 I.runCallback(once, 4)];
const afterRuns = [I.callbacks.has(once), I.callbacks.has(kept)];
I.unregisterCallback(kept);
I.unregisterCallback(kept);
const pending = I.invoke('plugin:app|version');
const whileRunning = I.callbacks.size - before;
pending.then((v) => ({ok: v}), (e) => ({error: e})).then((outcome) => report({
  calls, results, afterRuns, afterUnregister: I.callbacks.has(kept), whileRunning,
  settled: 'ok' in outcome || 'error' in outcome, leftAfterInvoke: I.callbacks.size - before,
  warnings: warnings.map((w) => w.includes(String(once))),
}));
""")

# Records the commands the bridge sends, through the content policy of BLOCK_IPC_JS: the first
# call a document sends is refused on the HTTP path and listed in `blockedIpc`; that call, and
# every later one, then goes over the message path, which nothing in the page can watch. So a
# document records until it has seen one command; `settled()` gives the refusal time to be
# reported. Every command reaches the client: the shipped grants refuse start_dragging, so a
# recorded press moves no window, and they allow the maximise toggle, whose effect is seen.
RECORDER = harness.BLOCK_IPC_JS + """
blockIpc();
const settled = () => new Promise((resolve) => setTimeout(resolve, 250));
function boxes() {
  const out = {};
  for (const e of document.querySelectorAll('[id]')) {
    const r = e.getBoundingClientRect();
    out[e.id] = [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  }
  return out;
}
"""

BOX = "position: absolute; width: 200px; height: 100px; margin: 0; padding: 0; border: 0;"
# Every press is reported with the commands it sent. A document that has recorded one reloads
# once the presses are over (nothing for 400 ms), so that the next press is recorded afresh.
DRAG = page(RECORDER + """
let recordedOne = false;
let reload;
window.addEventListener('mousedown', (event) => {
  const target = event.target.id || event.target.parentElement.id;
  const detail = event.detail;
  clearTimeout(reload);
  settled().then(() => {
    const commands = blockedIpc.splice(0);
    recordedOne = recordedOne || commands.length > 0;
    return report({target, detail, commands});
  }).then(() => {
    clearTimeout(reload);
    if (recordedOne) reload = setTimeout(() => location.reload(), 400);
  });
}, true);
report({ready: true, boxes: boxes()});
""", style=f"""
body {{ margin: 0; }}
div, button, span {{ {BOX} }}
button, span {{ left: 0; top: 0; }}
""", body="""
<div id="marked" data-kite-drag-region style="left: 0; top: 0"></div>
<div data-kite-drag-region style="left: 300px; top: 0"><button id="around">b</button></div>
<div data-kite-drag-region="deep" style="left: 0; top: 200px"><span id="deep">s</span></div>
<div data-kite-drag-region style="left: 300px; top: 200px"><span id="shallow">s</span></div>
""")

# Enter sends a probe once the shortcuts are done: the recorder must list it alone, which shows
# that it was watching and that no shortcut sent anything before (the first call a document sends
# is the one recorded).
KEYS = page(RECORDER + """
window.addEventListener('keydown', (event) => {
  if (event.key === 'Enter') {
    __KITE_INTERNALS__.invoke('plugin:app|version').then(settled)
        .then(() => report({probe: blockedIpc.splice(0)}));
    return;
  }
  if (!event.ctrlKey || event.key === 'Control' || event.key === 'Shift') return;
  const key = event.key;
  settled().then(() => report({key, commands: blockedIpc.slice(), zoom: window.devicePixelRatio}));
});
report({ready: true, zoom: window.devicePixelRatio});
""")

FRAME_PROBE = """
report({frame: FRAME, internals: typeof window.__KITE_INTERNALS__,
        isKite: typeof window.isKite, ipc: typeof window.ipc,
        listeners: typeof window.__internal_unstable_listeners_function_id__,
        parentHasBridge: typeof window.parent.__KITE_INTERNALS__});
"""

FRAMES = page(body=f"""
<iframe srcdoc="<script>const FRAME = 'srcdoc'; const report = parent.report;
{FRAME_PROBE.replace('"', '&quot;')}</script>"></iframe>
<iframe src="/frame"></iframe>
""")


class BridgeScriptsTest(unittest.TestCase):
    maxDiff = None

    def test_page_globals_are_there_and_read_only(self):
        with Session({"/": GLOBALS}, name="globals") as s:
            s.start_client()
            seen = s.wait_report()
            self.assertEqual(seen, {
                "isKite": True,
                "members": ["plugins", "postMessage", "metadata", "__KITE_PATTERN__", "ipc",
                            "convertFileSrc", "transformCallback", "unregisterCallback",
                            "runCallback", "callbacks", "invoke"],
                "enumerableMembers": ["plugins"],
                "membersHidden": True,
                "globalsHidden": [True] * 5,
                "globalsListed": [],
                "ipcFrozen": True,
                "dispatcherFrozen": True,
                "invokeUnchanged": True,
                "strictAssignment": "TypeError",
                "redefinition": "TypeError",
                "metadata": {"currentWindow": {"label": "main"},
                             "currentWebview": {"label": "main"}},
                "pattern": {"pattern": "brownfield"},
                "patternFrozen": True,
                "path": {"sep": "/", "delimiter": ":"},
                "pathHidden": True,
                "assetSrc": "asset://localhost/%2Ftmp%2Fa%20b.png",
                "ipcSrc": "ipc://localhost/plugin%3Aevent%7Clisten",
                "unregisterListener": "function",
                "fanOut": "function",
                "prototypeFrozen": False,
                "keyGlobal": [],
            })

    def test_callbacks_run_once_or_until_removed(self):
        with Session({"/": CALLBACKS}, name="callbacks") as s:
            s.start_client()
            seen = s.wait_report()
            self.assertEqual(seen, {
                "calls": [["once", 1], ["kept", 2], ["kept", 3]],
                "results": ["first", "second", "second", None],
                "afterRuns": [False, True],
                "afterUnregister": False,
                "whileRunning": 2,
                "settled": True,
                "leftAfterInvoke": 0,
                # The late run of `once` was reported, naming its id.
                "warnings": [True],
            })

    def test_frames_get_no_bridge(self):
        frame = page("const FRAME = 'same origin';" + FRAME_PROBE)
        with Session({"/": FRAMES, "/frame": frame}, name="frames") as s:
            s.start_client()
            reports = sorted((s.wait_report(), s.wait_report()), key=lambda r: r["frame"])
            for name, seen in zip(("same origin", "srcdoc"), reports):
                self.assertEqual(seen, {"frame": name, "internals": "undefined",
                                        "isKite": "undefined", "ipc": "undefined",
                                        "listeners": "undefined", "parentHasBridge": "object"})

    def test_drag_regions(self):
        with Session({"/": DRAG}, name="drag") as s:
            s.start_client()
            window = s.wait_window()

            def document_ready():
                return s.wait_report(match=lambda r: r.get("ready"))["boxes"]

            def press(box, clicks, boxes):
                left, top, _, _ = s.geometry(window)
                x, y = boxes[box]
                s.x("xdotool", "mousemove", "--sync", str(left + x), str(top + y),
                    "click", "--repeat", str(clicks), "--delay", "60", "1")
                return [s.wait_report() for _ in range(clicks)]

            drag = ["plugin:window|start_dragging"]
            cases = [
                ("marked", 1, [drag]),
                ("around", 1, [[]]),     # a button inside a marked element keeps its click
                ("deep", 1, [drag]),     # "deep" reaches every descendant that is not clickable
                ("shallow", 1, [[]]),    # a plain mark is for the marked element itself only
                # The second press's maximise toggle follows the first press's drag over the
                # message path, past the recorder; the window's state shows it (below).
                ("marked", 2, [drag, []]),
            ]
            def state():
                return s.x("xprop", "-id", window, "_NET_WM_STATE")
            self.assertNotIn("MAXIMIZED", state())
            boxes = document_ready()
            for box, clicks, expected in cases:
                with self.subTest(box=box, clicks=clicks):
                    seen = press(box, clicks, boxes)
                    # A document that recorded a command reloads for the next press; after a
                    # press that sent nothing, the same document records the next one.
                    if any(r["commands"] for r in seen):
                        boxes = document_ready()
                    self.assertEqual([r["target"] for r in seen], [box] * clicks)
                    self.assertEqual([r["commands"] for r in seen], expected)
            # The double click on the marked element (the last case) maximised the window.
            wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in state()
                     and "_NET_WM_STATE_MAXIMIZED_HORZ" in state(),
                     what=lambda: f"a maximised window ({state().strip()})")

    def test_no_zoom_shortcuts_with_the_shipped_settings(self):
        with Session({"/": KEYS}, name="zoom") as s:
            s.start_client()
            window = s.wait_window()
            ready = s.wait_report(match=lambda r: r.get("ready"))

            left, top, width, height = s.geometry(window)
            s.x("xdotool", "windowactivate", "--sync", window)
            s.x("xdotool", "mousemove", "--sync", str(left + width // 2), str(top + height // 2),
                "click", "1")
            for key in ("ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+0"):
                with self.subTest(key=key):
                    s.x("xdotool", "key", "--clearmodifiers", key)
                    seen = s.wait_report(match=lambda r: "key" in r)
                    self.assertEqual((seen["commands"], seen["zoom"]), ([], ready["zoom"]))
            s.x("xdotool", "key", "--clearmodifiers", "Return")
            self.assertEqual(s.wait_report(match=lambda r: "probe" in r),
                             {"probe": ["plugin:app|version"]})


if __name__ == "__main__":
    harness.main()
