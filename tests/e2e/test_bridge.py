#!/usr/bin/python3
"""End-to-end cases of the command transport and access control, from pages of the test server
in the real web view."""

import json
import unittest

import harness
from harness import OTHER_URL, Session, page

# Every command the shipped capability grants, by group.
GRANTED = {
    "app": "bundle_type identifier name register_listener remove_listener "
           "supports_multiple_windows kite_version version",
    "deep-link": "get_current",
    "event": "emit emit_to listen unlisten",
    "image": "from_bytes from_path new rgba size",
    "menu": "append create_default get insert is_checked is_enabled items new popup prepend "
            "remove remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp "
            "set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled set_icon "
            "set_text text",
    "opener": "open_url reveal_item_in_dir",
    "path": "basename dirname extname is_absolute join normalize resolve resolve_directory",
    "resources": "close",
    "tray": "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
            "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip "
            "set_visible",
    "webview": "get_all_webviews internal_toggle_devtools webview_position webview_size",
    "window": "activity_name available_monitors current_monitor cursor_position get_all_windows "
              "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
              "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
              "is_minimizable is_minimized is_resizable is_visible monitor_from_point "
              "outer_position outer_size primary_monitor scale_factor scene_identifier theme "
              "title",
}
GRANTED_COMMANDS = [f"plugin:{group}|{command}"
                    for group, commands in GRANTED.items() for command in commands.split()]

# Runs `calls` (a list of [cmd, payload]) through invoke and reports each outcome.
INVOKE_ALL = """
async function outcome(cmd, payload) {
  try {
    return {cmd, ok: await __KITE_INTERNALS__.invoke(cmd, payload)};
  } catch (e) {
    return {cmd, error: e};
  }
}
async function invokeAll(calls) {
  const out = [];
  for (const [cmd, payload] of calls) out.push(await outcome(cmd, payload));
  return out;
}
"""


def invoke_page(calls, prelude=""):
    return page(INVOKE_ALL + prelude + f"""
invokeAll({json.dumps(calls)}).then(results => report({{
  results,
  leftover: __KITE_INTERNALS__.callbacks.size,
}}));
""")


class BridgeTest(unittest.TestCase):
    maxDiff = None

    def test_commands_over_the_http_path(self):
        calls = [
            ["plugin:app|version", {}],
            ["plugin:app|name", None],
            ["plugin:app|identifier", {}],
            ["plugin:window|close", {}],
            ["plugin:window|set_title", {"title": "x"}],
            ["plugin:webview|create_webview_window", {}],
            ["plugin:deep-link|register", {}],
            ["plugin:log|log", {}],
            ["plugin:window", {}],
            ["plugin:tray|new", {}],
            ["my_command", {}],
        ]
        with Session({"/": invoke_page(calls)}, name="http-path") as s:
            s.start_client()
            got = s.wait_report()
            self.assertEqual(got["results"], [
                {"cmd": "plugin:app|version", "ok": "6.4.9"},
                {"cmd": "plugin:app|name", "ok": "Quizora"},
                {"cmd": "plugin:app|identifier", "ok": "com.quizora.quizora"},
                {"cmd": "plugin:window|close",
                 "error": "Command plugin:window|close not allowed by ACL"},
                {"cmd": "plugin:window|set_title",
                 "error": "Command plugin:window|set_title not allowed by ACL"},
                {"cmd": "plugin:webview|create_webview_window",
                 "error": "Command plugin:webview|create_webview_window not allowed by ACL"},
                {"cmd": "plugin:deep-link|register",
                 "error": "Command plugin:deep-link|register not allowed by ACL"},
                {"cmd": "plugin:log|log", "error": "Command plugin:log|log not allowed by ACL"},
                {"cmd": "plugin:window", "error": "Command plugin:window not allowed by ACL"},
                {"cmd": "plugin:tray|new", "error": "plugin tray not found"},
                {"cmd": "my_command", "error": "Command my_command not found"},
            ])
            # Every call used the HTTP path and no callback outlived its call.
            self.assertEqual(got["leftover"], 0)
            self.assertEqual(s.client.stderr, "")

    def test_the_ipc_scheme_answers_plain_http(self):
        script = """
async function probe(method, headers, body) {
  const r = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method, headers, body});
  return {status: r.status, text: await r.text(),
          type: r.headers.get('content-type'), response: r.headers.get('kite-response')};
}
(async () => {
  const ids = {'Kite-Callback': '1', 'Kite-Error': '2'};
  report({
    get: await probe('GET'),
    options: await probe('OPTIONS'),
    noKey: await probe('POST', {...ids, 'Content-Type': 'application/json'}, '{}'),
    badCallback: await probe('POST', {'Kite-Callback': '-7', 'Kite-Error': '2',
                                      'Kite-Invoke-Key': 'k'}, ''),
  });
})();
"""
        with Session({"/": page(script)}, name="ipc-http") as s:
            s.start_client()
            got = s.wait_report()
            # The page reads every one of these answers, which it could not without
            # Access-Control-Allow-Origin (a cross-origin fetch would fail instead).
            self.assertEqual(got["get"], {
                "status": 405, "text": "only POST and OPTIONS are allowed", "type": "text/plain",
                "response": None})
            self.assertEqual(got["options"]["status"], 200)
            self.assertEqual(got["options"]["text"], "")
            self.assertEqual(got["noKey"]["status"], 500)
            self.assertEqual(got["noKey"]["text"], "missing Kite-Invoke-Key header")
            self.assertEqual(got["badCallback"]["text"],
                             "Kite callback header value must be a numeric string")

    def test_a_wrong_key_is_dropped_without_an_answer(self):
        script = """
const seen = [];
const ok = __KITE_INTERNALS__.transformCallback(v => seen.push(['ok', v]), true);
const err = __KITE_INTERNALS__.transformCallback(v => seen.push(['error', v]), true);
window.ipc.postMessage(JSON.stringify({cmd: 'plugin:app|version', callback: ok, error: err,
                                       payload: {}, __KITE_INVOKE_KEY__: 'x'.repeat(20)}));
// A call with the right key, sent after, proves the first one was handled and dropped.
__KITE_INTERNALS__.invoke('plugin:app|version').then(v =>
    setTimeout(() => report({seen, after: v}), 300));
"""
        with Session({"/": page(script)}, name="wrong-key") as s:
            s.start_client()
            got = s.wait_report()
            self.assertEqual(got, {"seen": [], "after": "6.4.9"})
            lines = s.client.stderr.splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("invoke key did not match", lines[0])

    def test_the_message_path_when_the_http_path_fails(self):
        prelude = harness.BLOCK_IPC_JS + """
const warnings = [];
const warn = console.warn;
console.warn = (...args) => { warnings.push(String(args[0])); warn(...args); };
blockIpc();
"""
        calls = [
            ["plugin:app|version", {}],
            ["plugin:app|kite_version", {}],
            ["plugin:window|close", {}],
            ["my_command", {}],
        ]
        body = invoke_page(calls, prelude).replace(
            "leftover: __KITE_INTERNALS__.callbacks.size,",
            "leftover: __KITE_INTERNALS__.callbacks.size, warnings,")
        with Session({"/": body}, name="message-path") as s:
            s.start_client()
            got = s.wait_report()
            self.assertEqual(got["results"], [
                {"cmd": "plugin:app|version", "ok": "6.4.9"},
                {"cmd": "plugin:app|kite_version", "ok": "2.11.6"},
                {"cmd": "plugin:window|close",
                 "error": "Command plugin:window|close not allowed by ACL"},
                {"cmd": "my_command", "error": "Command my_command not found"},
            ])
            self.assertEqual(got["warnings"], [
                "IPC custom protocol failed, Kite will now use the postMessage interface instead"])
            self.assertEqual(got["leftover"], 0)

    def test_a_page_of_another_origin_is_refused(self):
        self.assertEqual(len(GRANTED_COMMANDS), 95)
        commands = GRANTED_COMMANDS + ["plugin:__KITE_CHANNEL__|fetch", "my_command"]
        # Its own calls carry no key, which such a page is never given. With the key (as if it
        # had leaked), every call is still refused for its origin, the channel read-back too.
        remote = page(INVOKE_ALL + harness.LEAKED_KEY_JS + f"""
(async () => {{
  const plain = await invokeAll({json.dumps([[cmd, {}] for cmd in commands])});
  const key = await leakedKey();
  const withKey = {{}};
  for (const cmd of {json.dumps(commands)}) {{
    const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd), {{
      method: 'POST', body: '{{}}',
      headers: {{'Content-Type': 'application/json', 'Kite-Callback': '1', 'Kite-Error': '2',
                 'Kite-Invoke-Key': key}}}});
    withKey[cmd] = [r.headers.get('Kite-Response'), await r.json()];
  }}
  report({{plain, withKey}});
}})().catch((e) => report({{failed: String(e)}}));
""")
        main = page(f"location.href = {json.dumps(OTHER_URL + 'remote')};")
        with Session({"/": main}, name="remote", other_routes={"/remote": remote}) as s:
            s.start_client()
            got = s.wait_report()
            self.assertNotIn("failed", got)
            for result in got["plain"]:
                self.assertEqual(result.get("error"), "missing Kite-Invoke-Key header", result)
            for cmd in commands:
                self.assertEqual(got["withKey"][cmd], ["error", f"Command {cmd} not allowed by ACL"])

    def test_after_the_fallback_every_answer_is_evaluated_directly(self):
        # Once the HTTP path has failed, the message path carries customProtocolIpcBlocked and no
        # answer goes through a channel: objects arrive as values, bytes as arrays of numbers.
        script = harness.BLOCK_IPC_JS + """
blockIpc();
console.warn = () => {};
(async () => {
  const I = __KITE_INTERNALS__;
  const rid = await I.invoke('plugin:image|new', {rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 2,
                                                    height: 1});
  const size = await I.invoke('plugin:image|size', {rid});
  const rgba = await I.invoke('plugin:image|rgba', {rid});
  report({size, rgba, ipcFetches: blockedIpc});
})().catch(e => report({failed: String(e)}));
"""
        with Session({"/": page(script)}, name="blocked-direct") as s:
            s.start_client()
            got = s.wait_report()
            self.assertEqual(got["size"], {"width": 2, "height": 1})
            self.assertEqual(got["rgba"], [1, 2, 3, 4, 5, 6, 7, 8])
            # Only the first call tried the HTTP path; no channel fetch followed.
            self.assertEqual(got["ipcFetches"], ["plugin:image|new"])

    def test_a_malformed_message_only_logs_in_the_page(self):
        script = """
const errors = [];
console.error = (...args) => errors.push(String(args[0]));
window.ipc.postMessage(JSON.stringify({callback: 1, error: 2, payload: {},
                                       __KITE_INVOKE_KEY__: 'k'}));
__KITE_INTERNALS__.invoke('plugin:app|version').then(() =>
    setTimeout(() => report({errors}), 200));
"""
        with Session({"/": page(script)}, name="bad-record") as s:
            s.start_client()
            got = s.wait_report()
            self.assertEqual(len(got["errors"]), 1)
            self.assertTrue(got["errors"][0].startswith("missing field `cmd`"), got)


if __name__ == "__main__":
    harness.main()
