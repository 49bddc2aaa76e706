#!/usr/bin/python3
"""End-to-end cases of slow outside services: a file manager on the bus that never answers and
a desktop tool that takes its time at start. Other commands answer while they are pending, and
the slow ones still end as they should."""

import json
import os
import threading
import unittest
from pathlib import Path

import harness
from harness import Response, Session, can_mount, holds_for, page, wait_for
from test_integration import LINKS_JS, LINKS_PAGE, handler_entry, wait_registered

REVEALS = 8

# Owns org.freedesktop.FileManager1, records each ShowItems call as a JSON line and never
# answers: the invocations are kept, so no error reply goes out either.
SILENT_FILE_MANAGER = r'''
import json, sys
from gi.repository import Gio, GLib

record = sys.argv[1]
xml = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg name="URIs" type="as" direction="in"/>
    <arg name="StartupId" type="s" direction="in"/></method></interface></node>"""
kept = []

def write(value):
    with open(record, "a") as f:
        f.write(json.dumps(value) + "\n")

def on_call(conn, sender, obj, iface, method, params, invocation):
    kept.append(invocation)
    write({"method": method, "args": list(params.unpack())})

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(xml)
bus.register_object("/org/freedesktop/FileManager1", info.interfaces[0], on_call, None, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", GLib.Variant("(su)", ("org.freedesktop.FileManager1", 4)), None, 0,
              -1, None)
write({"ready": True})
GLib.MainLoop().run()
'''


def start_silent_file_manager(s: Session) -> Path:
    script = s.root / "silent_file_manager.py"
    script.write_text(SILENT_FILE_MANAGER)
    record = s.root / "filemanager.calls"
    s._spawn("silent-file-manager", ["/usr/bin/python3", str(script), str(record)])
    wait_for(lambda: record.exists() and '"ready"' in record.read_text(),
             what="the silent file manager")
    return record


def show_items_calls(record: Path) -> list[dict]:
    return [c for c in map(json.loads, record.read_text().splitlines()) if "ready" not in c]


# A stand-in for update-desktop-database that writes its process id, waits until the case
# creates the release file, then runs the real tool.
SLOW_TOOL = """#!/bin/sh
echo $$ > "{started}"
while [ ! -e "{release}" ]; do sleep 0.05; done
exec /usr/bin/update-desktop-database "$@"
"""


def slow_desktop_database(s: Session, without: tuple[str, ...] = ()) -> tuple[Path, Path, Path]:
    """A PATH directory with the slow update-desktop-database in front of the system's tools
    (less `without`); returns it with the started and release files."""
    tools = s.root / "bin"
    tools.mkdir()
    started, release = s.root / "udd.started", s.root / "udd.release"
    slow = tools / "update-desktop-database"
    slow.write_text(SLOW_TOOL.format(started=started, release=release))
    slow.chmod(0o755)
    for d in ("/usr/local/bin", "/usr/bin", "/bin"):
        for entry in Path(d).iterdir():
            if entry.name not in without and not (tools / entry.name).exists():
                (tools / entry.name).symlink_to(entry)
    return tools, started, release


def running(pid_file: Path) -> bool:
    try:
        return Path(f"/proc/{int(pid_file.read_text())}").exists()
    except (OSError, ValueError):
        return False


class FileManagerTest(unittest.TestCase):
    maxDiff = None

    def test_commands_answer_while_reveals_wait_for_a_silent_file_manager(self):
        with Session(name="silent-file-manager") as s:
            target = s.home / "report.txt"
            target.write_text("x")
            go = threading.Event()
            s.server.routes["/go"] = Response("go", content_type="text/plain", hold=go,
                                              max_hold=60.0)
            s.server.routes["/"] = harness.Response(page(LINKS_JS + f"""
let settled = 0;
for (let i = 0; i < {REVEALS}; i++) {{
  call('plugin:opener|reveal_item_in_dir', {{paths: [{json.dumps(str(target))}]}})
      .then(result => {{ settled++; report({{reveal: i, result}}); }});
}}
(async () => {{
  await fetch('/go', {{cache: 'no-store'}});
  const version = await call('plugin:app|version');
  const size = await call('plugin:window|inner_size');
  report({{fast: [version, size], settled}});
}})();
"""))
            record = start_silent_file_manager(s)
            client = s.start_client()
            s.wait_window()
            # Every reveal is with the file manager at once; none waits for another to end.
            wait_for(lambda: len(show_items_calls(record)) == REVEALS,
                     what=f"{REVEALS} ShowItems calls")
            go.set()

            fast = s.wait_report()
            self.assertEqual(fast["settled"], 0)
            version, size = fast["fast"]
            self.assertEqual(version, {"ok": "6.4.9"})
            self.assertEqual(sorted(size["ok"]), ["height", "width"])

            reveals = [s.wait_report(timeout=60.0) for _ in range(REVEALS)]
            self.assertEqual(sorted(r["reveal"] for r in reveals), list(range(REVEALS)))
            for r in reveals:
                self.assertEqual(r["result"], {
                    "error": "the file manager did not answer within 10 seconds"})
            # A timed-out call is not handed on to the portal, nor sent again.
            self.assertEqual(len(show_items_calls(record)), REVEALS)
            self.assertTrue(client.running())


class RegistrationTest(unittest.TestCase):
    maxDiff = None

    def test_start_does_not_wait_for_the_desktop_tools(self):
        with Session({"/": LINKS_PAGE}, name="slow-desktop-database") as s:
            tools, started, release = slow_desktop_database(s)
            client = s.start_client({"PATH": f"{tools}"})
            s.wait_window()
            ready = s.wait_report(match=lambda r: r.get("ready"))
            self.assertEqual(ready["current"], {"ok": None})
            # The page is up and answered while the tool still runs, and xdg-mime has not
            # run yet: it comes after the database, as before.
            self.assertTrue(running(started))
            self.assertNotIn("x-scheme-handler/quizora",
                             (s.config_home / "mimeapps.list").read_text())
            self.assertTrue(handler_entry(s).exists())

            release.touch()
            self.assertEqual(wait_registered(s), "quizora-handler.desktop")
            cache = handler_entry(s).parent / "mimeinfo.cache"
            self.assertIn("x-scheme-handler/quizora=quizora-handler.desktop", cache.read_text())
            self.assertTrue(client.running())

    @unittest.skipUnless(can_mount(), "needs root for a private mount namespace")
    def test_the_warning_comes_once_the_slow_tool_has_ended(self):
        with Session({"/": LINKS_PAGE}, name="slow-desktop-database-warning", journal=True) as s:
            tools, started, release = slow_desktop_database(s, without=("xdg-mime",))
            journal = s.journal
            client = s.start_client({"PATH": str(tools)})
            s.wait_window()
            s.wait_report(match=lambda r: r.get("ready"))
            self.assertTrue(running(started))
            messages = lambda: [r.get("MESSAGE", "") for r in journal.records
                                if r.get("PRIORITY", "9") <= "4"]
            self.assertEqual(messages(), [])

            release.touch()
            wait_for(lambda: len(messages()) == 2, what="the error and the warning")
            self.assertEqual(messages(), [
                "Failed to run OS command `xdg-mime`: No such file or directory (os error 2)",
                "could not register the quizora:// scheme: No such file or directory "
                "(os error 2)"])
            holds_for(lambda: len(messages()) == 2, 0.5, "no further records")
            self.assertTrue(client.running())


# Owns org.freedesktop.portal.Desktop with a Settings interface whose color-scheme is dark, as a
# desktop portal answers it (a variant in a variant); once the case creates the switch file, it
# reports light through SettingChanged.
THEME_PORTAL = r'''
xml = """<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg name="namespace" type="s" direction="in"/>
    <arg name="key" type="s" direction="in"/><arg name="value" type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg name="namespace" type="s"/><arg name="key" type="s"/>
    <arg name="value" type="v"/></signal></interface></node>"""

def on_call(conn, sender, obj, iface, method, params, invocation):
    with open(record, "a") as f:
        f.write(f"{method} {params.unpack()}\n")
    invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", 1)),)))

def on_switch():
    bus.emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                    "SettingChanged", GLib.Variant("(ssv)", ("org.freedesktop.appearance",
                                                             "color-scheme", GLib.Variant("u", 0))))
'''


class ThemePortalTest(unittest.TestCase):
    maxDiff = None

    def test_the_theme_follows_the_desktop_portal(self):
        page_js = harness.CALL_JS + """
(async () => {
  const internals = window.__KITE_INTERNALS__;
  const handler = internals.transformCallback((m) => report({changed: m.payload}));
  await call('plugin:event|listen', {event: 'kite://theme-changed', target: {kind: 'Any'},
                                     handler});
  let theme;
  for (let i = 0; i < 200; i++) {
    theme = await call('plugin:window|theme');
    if (theme.ok === 'dark') break;
    await new Promise((done) => setTimeout(done, 50));
  }
  report({theme});
})();
"""
        with Session({"/": page(page_js)}, name="theme-portal") as s:
            record, switch = s.start_portal("theme-portal", THEME_PORTAL)
            client = s.start_client()
            s.wait_window()
            self.assertEqual(s.wait_report(match=lambda r: "theme" in r)["theme"], {"ok": "dark"})
            self.assertIn("Read ('org.freedesktop.appearance', 'color-scheme')",
                          record.read_text())
            switch.touch()
            self.assertEqual(s.wait_report(match=lambda r: "changed" in r)["changed"], "light")
            self.assertTrue(client.running())


if __name__ == "__main__":
    harness.main()
