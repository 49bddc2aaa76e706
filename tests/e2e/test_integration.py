#!/usr/bin/python3
"""End-to-end cases of the desktop integration: the single-instance relay on the session bus,
quizora:// links and their registration with the desktop's own tools, and opening addresses
and files with the desktop (xdg-open, gio, a file manager on the bus)."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import textwrap
import threading
import time
import unittest
from pathlib import Path

import harness
from harness import (APP_URL, HarnessError, Session, client_binary, holds_for, make_recorder,
                     page, recorded_runs, run, wait_for, wait_runs)

RELAY_NAME = "com.quizora.quizora.SingleInstance"
RELAY_PATH = "/com/quizora/quizora/SingleInstance"
RELAY_INTERFACE = "org.SingleInstance.DBus"
NEW_URL = "deep-link://new-url"

# Page helpers: call(cmd, args) is invoke with the outcome as {ok} or {error}; the page listens
# for new links and reports each one with the current link read right after it.
LINKS_JS = harness.CALL_JS + """
const internals = window.__KITE_INTERNALS__;
async function listenLinks() {
  const handler = internals.transformCallback(async (message) => {
    const current = await call('plugin:deep-link|get_current');
    report({event: message.event, payload: message.payload, current});
  });
  return call('plugin:event|listen',
              {event: 'deep-link://new-url', target: {kind: 'Any'}, handler});
}
"""

LINKS_PAGE = page(LINKS_JS + """
(async () => {
  const listening = await listenLinks();
  report({ready: true, listening: 'ok' in listening,
          current: await call('plugin:deep-link|get_current')});
})();
""")


def calls_page(calls, prelude=""):
    """A page that runs `calls` ([cmd, args] pairs) in order and reports their outcomes."""
    return page(LINKS_JS + prelude + f"""
(async () => {{
  const results = [];
  for (const [cmd, args] of {json.dumps(calls)}) results.push(await call(cmd, args));
  report({{results}});
}})();
""")


# --- helpers --------------------------------------------------------------------------------

def session_env(s: Session, env=None) -> dict:
    full = s.base_env()
    for key, value in (env or {}).items():
        if value is None:
            full.pop(key, None)
        else:
            full[key] = value
    return full


def run_copy(s: Session, args=(), env=None, cwd=None, timeout=20.0,
             binary: Path | None = None) -> subprocess.CompletedProcess:
    """Runs another copy of the client and waits for it to end."""
    argv = [str(binary or client_binary()), *args]
    try:
        return subprocess.run(harness.DIE_WITH_HARNESS + argv, env=session_env(s, env),
                              cwd=cwd or s.home, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL, start_new_session=True)
    except subprocess.TimeoutExpired as e:
        raise HarnessError(f"the second copy did not end within {timeout:g}s") from e


def gdbus(s: Session, *args, check=True) -> subprocess.CompletedProcess:
    proc = subprocess.run(["gdbus", *args], env=s.base_env(), capture_output=True, text=True,
                          timeout=10, stdin=subprocess.DEVNULL)
    if check and proc.returncode != 0:
        raise HarnessError(f"gdbus {' '.join(args)} failed: {proc.stderr.strip()}")
    return proc


def bus_call(s: Session, dest, path, method, *args, check=True):
    return gdbus(s, "call", "--session", "--dest", dest, "--object-path", path, "--method",
                 method, *args, check=check)


def name_owner_pid(s: Session, name: str = RELAY_NAME) -> int | None:
    """The process id of the connection owning `name`, or None when nobody owns it."""
    owner = bus_call(s, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.GetNameOwner", name, check=False)
    if owner.returncode != 0:
        if "NameHasNoOwner" in owner.stderr:
            return None
        raise HarnessError(f"GetNameOwner failed: {owner.stderr.strip()}")
    unique = re.search(r"'([^']+)'", owner.stdout).group(1)
    pid = bus_call(s, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.GetConnectionUnixProcessID", unique)
    return int(re.search(r"uint32 (\d+)", pid.stdout).group(1))


def wm_state(s: Session, window: str) -> str:
    return s.x("xprop", "-id", window, "_NET_WM_STATE", check=False)


def viewable(s: Session, window: str) -> bool:
    return "IsViewable" in s.x("xwininfo", "-id", window, check=False)


def minimise(s: Session, window: str) -> None:
    """Minimises the window through the window manager. Wayland lets nothing but the client
    minimise its window, nor another copy raise it (weston offers no activation): there the
    cases go on with the window as it is, and restored() asks only that it is shown."""
    if harness.WAYLAND:
        return
    s.x("xdotool", "windowminimize", window)
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in wm_state(s, window) and not viewable(s, window),
             what="the window to be minimised")


def restored(s: Session, window: str) -> bool:
    if harness.WAYLAND:
        return window in s.find_windows()
    return "_NET_WM_STATE_HIDDEN" not in wm_state(s, window) and viewable(s, window)


def start_ready(s: Session, env=None, args=()):
    """Starts the first copy on LINKS_PAGE; returns its window and the page's first report."""
    client = s.start_client(env, list(args))
    window = s.wait_window()
    ready = s.wait_report(match=lambda r: r.get("ready"))
    return client, window, ready


def next_link(s: Session, timeout=harness.TIMEOUT):
    return s.wait_report(timeout, match=lambda r: r.get("event") == NEW_URL)


def no_link_for(s: Session, seconds: float) -> None:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            got = s.server.reports.get(timeout=0.1)
        except Exception:  # noqa: BLE001 - queue.Empty
            continue
        if got.get("event") == NEW_URL:
            raise AssertionError(f"unexpected link event {got}")


def handler_entry(s: Session, data_home: Path | None = None) -> Path:
    return (data_home or s.data_home) / "applications" / "quizora-handler.desktop"


def wait_registered(s: Session, data_home: Path | None = None) -> str:
    """Waits until the desktop names the handler entry as the default for the scheme."""
    env = s.base_env()
    if data_home:
        env["XDG_DATA_HOME"] = str(data_home)

    def named():
        out = run(["xdg-mime", "query", "default", "x-scheme-handler/quizora"], env, check=False)
        return out.strip() if "quizora-handler.desktop" in out else None
    return wait_for(named, what="xdg-mime to name the handler entry")


def real_binary() -> str:
    return os.path.realpath(client_binary())


# What the Desktop Entry rules reserve: a program path holding one of these is quoted.
RESERVED = set(" \t\n\"'\\><~|&;$*?#()`")


def launch_line(program: str) -> str:
    """The handler entry's Exec line for `program`: bare unless the path needs quotes."""
    if RESERVED.isdisjoint(program):
        return f"Exec={program.replace('%', '%%')} %u"
    quoted = "".join("\\" + c if c in '"`$\\' else "%%" if c == "%" else c for c in program)
    return 'Exec="' + quoted.replace("\\", "\\\\") + '" %u'


def close_and_wait(s: Session, client) -> int:
    s.close_window()
    return client.wait_exit()


# A stand-in for the desktop's file manager or portal: owns the name given, serves the one
# method and records each call as a JSON line.
FAKE_SERVICE = r'''
import json, os, sys
from gi.repository import Gio, GLib

kind, record = sys.argv[1], sys.argv[2]
if kind == "filemanager":
    name, path = "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1"
    xml = """<node><interface name="org.freedesktop.FileManager1">
      <method name="ShowItems"><arg name="URIs" type="as" direction="in"/>
        <arg name="StartupId" type="s" direction="in"/></method></interface></node>"""
else:
    name, path = "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"
    xml = """<node><interface name="org.freedesktop.portal.OpenURI">
      <method name="OpenDirectory"><arg name="parent_window" type="s" direction="in"/>
        <arg name="fd" type="h" direction="in"/><arg name="options" type="a{sv}" direction="in"/>
        <arg name="handle" type="o" direction="out"/></method></interface></node>"""

def write(value):
    with open(record, "a") as f:
        f.write(json.dumps(value) + "\n")

def on_call(conn, sender, obj, iface, method, params, invocation):
    args = params.unpack()
    if method == "OpenDirectory":
        fds = invocation.get_message().get_unix_fd_list()
        fd = fds.get(args[1])
        write({"method": method, "parent": args[0], "fd_path": os.readlink(f"/proc/self/fd/{fd}"),
               "options": args[2]})
        os.close(fd)
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/portal/desktop/request/1",)))
    else:
        write({"method": method, "args": list(args)})
        invocation.return_value(None)

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(xml)
bus.register_object(path, info.interfaces[0], on_call, None, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", GLib.Variant("(su)", (name, 4)), None, 0, -1, None)
write({"ready": True})
GLib.MainLoop().run()
'''


def start_fake_service(s: Session, kind: str) -> Path:
    script = s.root / "fake_service.py"
    script.write_text(FAKE_SERVICE)
    record = s.root / f"{kind}.calls"
    s._spawn(f"fake-{kind}", ["/usr/bin/python3", str(script), kind, str(record)])
    wait_for(lambda: record.exists() and '"ready"' in record.read_text(),
             what=f"the fake {kind} service")
    return record


def service_calls(record: Path) -> list[dict]:
    return [c for c in map(json.loads, record.read_text().splitlines()) if "ready" not in c]


# --- the relay ------------------------------------------------------------------------------

class RelayTest(unittest.TestCase):
    maxDiff = None

    def test_second_copy_restores_the_first_copys_window_and_exits_0(self):
        with Session({"/": LINKS_PAGE}, name="relay-restore") as s:
            first, window, ready = start_ready(s)
            self.assertEqual(ready, {"ready": True, "listening": True, "current": {"ok": None}})
            self.assertEqual(name_owner_pid(s), first.pid)
            minimise(s, window)

            second = run_copy(s)
            self.assertEqual((second.returncode, second.stdout, second.stderr), (0, "", ""))
            wait_for(lambda: restored(s, window), what="the window to be restored and shown")
            self.assertEqual(s.find_windows(), [window])  # the second copy made none
            no_link_for(s, 1.0)
            self.assertTrue(first.running())

    def test_second_copy_loads_neither_the_window_system_nor_the_web_engine(self):
        # A relayed start costs one bus call: the loader's own trace shows what it loaded.
        if harness.sanitized_client():
            self.skipTest("a sanitized executable links the whole application in")
        with Session({"/": LINKS_PAGE}, name="relay-light") as s:
            start_ready(s)
            second = run_copy(s, ["quizora://light/1"], env={"LD_DEBUG": "files"})
            self.assertEqual(second.returncode, 0, second.stderr[-2000:])
            self.assertEqual(next_link(s)["payload"], ["quizora://light/1"])
            loaded = {Path(name).name for name in re.findall(r"\bfile=(\S+)", second.stderr)}
            self.assertIn("libgio-2.0.so.0", loaded)
            heavy = sorted(name for name in loaded if name.startswith(
                ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libquizora-app")))
            self.assertEqual(heavy, [], f"loaded by the second copy: {sorted(loaded)}")

    def test_links_through_the_relay_reach_the_page_in_order(self):
        with Session({"/": LINKS_PAGE}, name="relay-links") as s:
            first, window, _ = start_ready(s)
            minimise(s, window)
            self.assertEqual(run_copy(s, ["quizora://open/42"]).returncode, 0)
            got = next_link(s)
            self.assertEqual(got["payload"], ["quizora://open/42"])
            self.assertEqual(got["current"], {"ok": ["quizora://open/42"]})
            wait_for(lambda: restored(s, window), what="the window to come forward")

            # Not a link, or not exactly one argument: no event, but the window comes forward.
            for args in (["quizora://open/1", "extra"], ["https://example.com/"], [],
                         ["not a url"]):
                minimise(s, window)
                self.assertEqual(run_copy(s, args).returncode, 0, args)
                wait_for(lambda: restored(s, window), what=f"the window to come forward {args}")

            # The next event is the next link: none of the above produced one. The link is
            # sent in its normalised form.
            self.assertEqual(run_copy(s, ["QUIZORA://Join/7"]).returncode, 0)
            got = next_link(s)
            self.assertEqual(got["payload"], ["quizora://Join/7"])
            self.assertEqual(got["current"], {"ok": ["quizora://Join/7"]})

            # An argument that is not UTF-8 is forwarded with its invalid bytes replaced.
            self.assertEqual(run_copy(s, [os.fsdecode(b"quizora://open/\xff")]).returncode, 0)
            self.assertEqual(next_link(s)["payload"], ["quizora://open/%EF%BF%BD"])
            self.assertEqual(first.stderr, "")

    def test_without_a_bus_copies_run_side_by_side_silently(self):
        with Session({"/": LINKS_PAGE}, name="relay-no-bus") as s:
            # No bus at the address, and an address that does not parse.
            # Without a bus GTK's accessibility bridge loses track of what it allocated, which the
            # sanitized build reports as a leak of its own; it is left out.
            a = s.start_client({"DBUS_SESSION_BUS_ADDRESS": f"unix:path={s.root}/no-bus",
                                "NO_AT_BRIDGE": "1"})
            s.wait_report(match=lambda r: r.get("ready"))
            b = s.start_client({"DBUS_SESSION_BUS_ADDRESS": "not an address", "NO_AT_BRIDGE": "1"})
            s.wait_report(match=lambda r: r.get("ready"))
            wait_for(lambda: len(s.find_windows()) == 2, what="two windows")
            self.assertTrue(a.running() and b.running())
            self.assertIsNone(name_owner_pid(s))
            for c in (a, b):
                self.assertNotIn("SingleInstance", c.stderr)
                self.assertNotIn("bus", c.stderr.lower())

    def test_name_is_free_after_exit_and_after_kill(self):
        with Session({"/": LINKS_PAGE}, name="relay-release") as s:
            first, _, _ = start_ready(s)
            self.assertEqual(name_owner_pid(s), first.pid)
            s._spawn("dbus-monitor", ["dbus-monitor", "--session", "member='ReleaseName'"])
            monitor_log = s.logs / "dbus-monitor.log"
            wait_for(lambda: monitor_log.exists() and monitor_log.stat().st_size > 0,
                     what="dbus-monitor to start")
            self.assertEqual(close_and_wait(s, first), 0)
            self.assertIsNone(name_owner_pid(s))
            # The copy gave the name back itself before its connection closed.
            self.assertRegex(monitor_log.read_text(),
                             rf"member=ReleaseName\n\s*string \"{re.escape(RELAY_NAME)}\"")

            second, _, _ = start_ready(s)
            self.assertEqual(name_owner_pid(s), second.pid)
            os.kill(second.pid, signal.SIGKILL)
            second.wait_exit()
            wait_for(lambda: name_owner_pid(s) is None, what="the bus to drop the name")

            third, _, _ = start_ready(s)
            self.assertEqual(name_owner_pid(s), third.pid)

    def test_interface_on_the_bus_and_calls_from_outside(self):
        with Session({"/": LINKS_PAGE}, name="relay-bus") as s:
            start_ready(s)
            xml = gdbus(s, "introspect", "--session", "--dest", RELAY_NAME, "--object-path",
                        RELAY_PATH, "--xml").stdout
            self.assertRegex(xml, r'<interface name="org.SingleInstance.DBus">\s*'
                                  r'<method name="ExecuteCallback">\s*'
                                  r'<arg type="as" name="argv" direction="in"(/>|>\s*</arg>)\s*'
                                  r'<arg type="s" name="cwd" direction="in"(/>|>\s*</arg>)\s*'
                                  r'</method>\s*</interface>')
            # The platform data's interface beside it, which such calls never need.
            self.assertRegex(xml, r'<interface name="com.quizora.SingleInstance.Activation">\s*'
                                  r'<method name="SetPlatformData">\s*'
                                  r'<arg type="a\{sv\}" name="platform_data" direction="in"'
                                  r'(/>|>\s*</arg>)\s*</method>\s*</interface>')
            method = f"{RELAY_INTERFACE}.ExecuteCallback"

            def send(member, *args):
                return subprocess.run(["dbus-send", "--session", "--print-reply",
                                       f"--dest={RELAY_NAME}", RELAY_PATH,
                                       f"{RELAY_INTERFACE}.{member}", *args],
                                      env=s.base_env(), capture_output=True, text=True,
                                      timeout=10)
            wrong = send("ExecuteCallback", "array:string:q,quizora://open/1")
            self.assertNotEqual(wrong.returncode, 0)
            self.assertIn("org.freedesktop.DBus.Error.InvalidArgs", wrong.stderr)
            other = send("Other", "string:x")
            self.assertIn("org.freedesktop.DBus.Error.UnknownMethod", other.stderr)

            # A call of the right form is relayed and answered with an empty return; the first
            # event is its link, so the wrong call reached no callback.
            right = bus_call(s, RELAY_NAME, RELAY_PATH, method, "['q', 'quizora://open/2']", "/")
            self.assertEqual(right.stdout.strip(), "()")
            self.assertEqual(next_link(s)["payload"], ["quizora://open/2"])

    @unittest.skipIf(harness.WAYLAND, "the window's startup id is an X11 property")
    def test_startup_ids_go_with_the_launch_to_the_running_copys_window(self):
        # The first copy starts with ids of its own and opens an address: the process it starts
        # inherits neither.
        opening = page(LINKS_JS + """
(async () => {
  const listening = await listenLinks();
  const opened = await call('plugin:opener|open_url', {url: 'https://example.com/ids'});
  report({ready: true, listening: 'ok' in listening, opened});
})();
""")
        with Session({"/": opening}, name="relay-startup-ids") as s:
            first, window, ready = start_ready(s, {"XDG_ACTIVATION_TOKEN": "first-token",
                                                   "DESKTOP_STARTUP_ID": "first_TIME1"})
            self.assertEqual(ready, {"ready": True, "listening": True, "opened": {"ok": None}})
            launched = wait_runs(s.browser_runs)[0]
            self.assertEqual(launched["args"], ["https://example.com/ids"])
            for name in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
                self.assertNotIn(name, launched["env"])

            def startup_id():
                got = re.search(r'_NET_STARTUP_ID\(UTF8_STRING\) = "(.*)"',
                                s.x("xprop", "-id", window, "_NET_STARTUP_ID", check=False))
                return got and got.group(1)

            # On X11 the window takes the startup id; the Wayland token is not for it.
            minimise(s, window)
            second = run_copy(s, ["quizora://open/5"],
                              env={"DESKTOP_STARTUP_ID": "some-id_TIME12345",
                                   "XDG_ACTIVATION_TOKEN": "wayland-token"})
            self.assertEqual((second.returncode, second.stderr), (0, ""))
            self.assertEqual(next_link(s)["payload"], ["quizora://open/5"])
            wait_for(lambda: startup_id() == "some-id_TIME12345",
                     what="the window to take the second start's id")
            wait_for(lambda: restored(s, window), what="the window to come forward")

            # Platform data goes with the caller's own next launch only: here the caller closes
            # without one, and a plain "ExecuteCallback" from another connection carries none.
            data = bus_call(s, RELAY_NAME, RELAY_PATH,
                            "com.quizora.SingleInstance.Activation.SetPlatformData",
                            "{'desktop-startup-id': <'stray_TIME7'>}")
            self.assertEqual(data.stdout.strip(), "()")
            minimise(s, window)
            plain = bus_call(s, RELAY_NAME, RELAY_PATH, f"{RELAY_INTERFACE}.ExecuteCallback",
                             "['q', 'quizora://open/6']", "/")
            self.assertEqual(plain.stdout.strip(), "()")
            self.assertEqual(next_link(s)["payload"], ["quizora://open/6"])
            wait_for(lambda: restored(s, window), what="the window to come forward again")
            self.assertEqual(startup_id(), "some-id_TIME12345")

            # A start without ids leaves the window's as it is.
            self.assertEqual(run_copy(s, ["quizora://open/7"],
                                      env={"DESKTOP_STARTUP_ID": None}).returncode, 0)
            self.assertEqual(next_link(s)["payload"], ["quizora://open/7"])
            self.assertEqual(startup_id(), "some-id_TIME12345")
            self.assertEqual(first.stderr, "")

    def test_second_copy_from_a_deleted_directory_sends_an_empty_cwd(self):
        with Session({"/": LINKS_PAGE}, name="relay-cwd") as s:
            start_ready(s)
            s._spawn("dbus-monitor", ["dbus-monitor", "--session",
                                      f"interface='{RELAY_INTERFACE}'"])
            monitor_log = s.logs / "dbus-monitor.log"
            wait_for(lambda: monitor_log.exists() and monitor_log.stat().st_size > 0,
                     what="dbus-monitor to start")
            gone = s.root / "gone"
            gone.mkdir()
            proc = subprocess.run(
                harness.DIE_WITH_HARNESS + ["sh", "-c", 'cd "$1" && rmdir "$1" && exec "$2" "$3"',
                                            "sh", str(gone), str(client_binary()),
                                            "quizora://open/9"],
                env=s.base_env(), cwd=s.root, capture_output=True, text=True, timeout=20)
            self.assertEqual((proc.returncode, proc.stderr), (0, ""))
            self.assertEqual(next_link(s)["payload"], ["quizora://open/9"])
            call = wait_for(lambda: re.search(
                r"member=ExecuteCallback\n\s*array \[\n(.*?)\]\n\s*string \"(.*?)\"\n",
                monitor_log.read_text(), re.S), what="the relayed call in dbus-monitor's log")
            self.assertIn('string "quizora://open/9"', call.group(1))
            self.assertEqual(call.group(2), "")


# --- deep links and their registration ------------------------------------------------------

class DeepLinkTest(unittest.TestCase):
    maxDiff = None

    def test_first_start_with_a_link_and_the_handler_entry(self):
        with Session({"/": LINKS_PAGE}, name="deep-link-first") as s:
            _, _, ready = start_ready(s, args=["quizora://join/7"])
            # The link arrived before any page: get_current has it, no event was sent.
            self.assertEqual(ready["current"], {"ok": ["quizora://join/7"]})
            self.assertEqual(wait_registered(s), "quizora-handler.desktop")
            entry = handler_entry(s)
            self.assertEqual(entry.read_text(),
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Quizora\n"
                             f"{launch_line(real_binary())}\n"
                             "Terminal=false\n"
                             "MimeType=x-scheme-handler/quizora\n"
                             "NoDisplay=true\n")
            validate = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True,
                                      text=True)
            self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)
            # update-desktop-database ran over the directory.
            cache = entry.parent / "mimeinfo.cache"
            self.assertIn("x-scheme-handler/quizora=quizora-handler.desktop", cache.read_text())
            no_link_for(s, 0.5)

    def test_existing_entries_are_brought_up_to_date(self):
        with Session({"/": LINKS_PAGE}, name="deep-link-update") as s:
            data = s.root / "data"
            entry = handler_entry(s, data)
            entry.parent.mkdir(parents=True)
            exec_line = launch_line(real_binary())
            cases = [
                ("another scheme gains ours in front",
                 f"[Desktop Entry]\nType=Application\nMimeType=x-scheme-handler/other;\n"
                 f"{exec_line}\nName=Q\n",
                 f"[Desktop Entry]\nType=Application\nName=Q\n"
                 f"MimeType=x-scheme-handler/quizora;x-scheme-handler/other;\n{exec_line}\n"),
                ("an old location gets the new launch command",
                 "# mine\n[Desktop Entry]\nExec=\"/old/place/quizora\" %u\n"
                 "MimeType=x-scheme-handler/quizora\nName=Q\n\n[Extra]\nk=v\n",
                 f"[Desktop Entry]\nName=Q\nMimeType=x-scheme-handler/quizora\n{exec_line}\n"
                 "\n[Extra]\nk=v\n"),
                ("the old quoted form of the same path gets the bare one",
                 f'[Desktop Entry]\nMimeType=x-scheme-handler/quizora\nExec="{real_binary()}" %u\n',
                 f"[Desktop Entry]\nMimeType=x-scheme-handler/quizora\n{exec_line}\n"),
                ("no Desktop Entry section: left alone",
                 "[Something Else]\nExec=whatever\n", "[Something Else]\nExec=whatever\n"),
                ("up to date: untouched", None, None),
            ]
            # xdg-mime, which the registration runs last, noting each run before its work.
            tools, runs = s.root / "bin", s.root / "xdg-mime.runs"
            tools.mkdir()
            (tools / "xdg-mime").write_text(
                f'#!/bin/sh\necho "$@" >> "{runs}"\nexec /usr/bin/xdg-mime "$@"\n')
            (tools / "xdg-mime").chmod(0o755)
            registrations = lambda: len(runs.read_text().splitlines()) if runs.exists() else 0
            for what, before, after in cases:
                with self.subTest(what):
                    if before is not None:
                        entry.write_text(before)
                    stat_before = entry.stat()
                    earlier = registrations()
                    client, _, _ = start_ready(s, {"XDG_DATA_HOME": str(data),
                                                   "PATH": f"{tools}:/usr/bin:/bin"})
                    # Nothing waits for the registration: it is over once xdg-mime has run.
                    wait_for(lambda: registrations() > earlier, what="this start's registration")
                    if after is None:
                        self.assertEqual(entry.stat().st_ino, stat_before.st_ino)
                        self.assertEqual(entry.stat().st_mtime_ns, stat_before.st_mtime_ns)
                    else:
                        self.assertEqual(entry.read_text(), after)
                    self.assertEqual(close_and_wait(s, client), 0)

            # A relative XDG_DATA_HOME is not used: the entry goes under HOME.
            self.assertFalse(handler_entry(s).exists())
            client, _, _ = start_ready(s, {"XDG_DATA_HOME": "relative/data"})
            wait_for(lambda: handler_entry(s).exists(), what="the entry under HOME")
            self.assertFalse((s.home / "relative").exists())
            self.assertEqual(close_and_wait(s, client), 0)

    def test_appimage_registers_its_own_file_and_cleans_the_launch_environment(self):
        opener = calls_page([["plugin:opener|open_url", {"url": "https://example.com/appimage"}]])
        with Session({"/": opener}, name="deep-link-appimage") as s:
            tmp = s.root / "tmp"
            mount = tmp / ".mount_QzTest"
            (mount / "usr" / "bin").mkdir(parents=True)
            (mount / "usr" / "share").mkdir(parents=True)
            binary = mount / "usr" / "bin" / "quizora"
            shutil.copy2(real_binary(), binary)
            # The application module beside it, as in the build tree.
            shutil.copy2(Path(real_binary()).parent / "libquizora-app.so", binary.parent)
            appimage = s.home / "Apps" / "Quizora.AppImage"
            env = {
                "TMPDIR": str(tmp),
                "APPIMAGE": str(appimage),
                "APPDIR": str(mount),
                "LD_LIBRARY_PATH": f"{mount}/usr/lib",
                "PATH": f"{mount}/usr/bin:/usr/bin:/bin",
                "XDG_DATA_DIRS": f"{mount}/usr/share:/usr/share",
            }
            proc = subprocess.Popen(harness.DIE_WITH_HARNESS + [str(binary)],
                                    env=session_env(s, env), cwd=s.home,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
            s._procs.append(("appimage-client", proc))
            self.assertEqual(s.wait_report(), {"results": [{"ok": None}]})
            wait_registered(s)
            self.assertIn(f"{launch_line(str(appimage))}\n", handler_entry(s).read_text())

            # The session's browser, started through xdg-open.
            launched = wait_runs(s.browser_runs)[0]
            self.assertEqual(launched["args"], ["https://example.com/appimage"])
            for name in ("LD_LIBRARY_PATH", "APPDIR", "APPIMAGE"):
                self.assertNotIn(name, launched["env"])
            self.assertNotIn(str(mount), launched["env"]["PATH"])
            self.assertNotIn(str(mount), launched["env"].get("XDG_DATA_DIRS", ""))
            self.assertIn("/usr/bin", launched["env"]["PATH"].split(":"))

    def test_inherited_appimage_variable_is_not_used(self):
        with Session({"/": LINKS_PAGE}, name="deep-link-not-appimage") as s:
            start_ready(s, {"APPIMAGE": str(s.home / "Other.AppImage")})
            wait_registered(s)
            self.assertIn(f"{launch_line(real_binary())}\n", handler_entry(s).read_text())

    def test_xdg_open_of_a_link_reaches_the_running_copy(self):
        # As desktops run it: under GNOME xdg-open hands the link to GIO, which reads the entry
        # by the Desktop Entry rules; in a bare window manager session (no
        # XDG_CURRENT_DESKTOP) it reads the Exec line itself and runs its first word.
        desktops = [("GNOME", "GNOME", "quizora://join/7"),
                    ("a bare window manager", None, "quizora://join/9")]
        with Session({"/": LINKS_PAGE}, name="deep-link-xdg-open") as s:
            first, window, _ = start_ready(s)
            wait_registered(s)
            for what, desktop, link in desktops:
                with self.subTest(what):
                    minimise(s, window)
                    env = session_env(s, {"XDG_CURRENT_DESKTOP": desktop})
                    proc = subprocess.run(["xdg-open", link], env=env, capture_output=True,
                                          text=True, timeout=30, stdin=subprocess.DEVNULL)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    got = next_link(s, timeout=30)
                    self.assertEqual(got["payload"], [link])
                    wait_for(lambda: restored(s, window), what="the window to come forward")
                    self.assertEqual(s.find_windows(), [window])
                    self.assertTrue(first.running())


# --- opening with the desktop ---------------------------------------------------------------

class OpenerTest(unittest.TestCase):
    maxDiff = None

    def test_open_url_through_xdg_open_detached_and_the_refusals(self):
        calls = [
            ["plugin:opener|open_url", {"url": "https://example.com/a?b=1#c"}],
            ["plugin:opener|open_url", {"url": "ftp://example.com/file"}],
            ["plugin:opener|open_url", {"url": "example"}],
            ["plugin:opener|open_url", {"url": "https://example.com/", "with": "firefox"}],
            ["plugin:opener|open_url", {"url": "https://example.com/", "with": "inAppBrowser"}],
            ["plugin:opener|open_path", {"path": "/etc/hostname"}],
            ["plugin:opener|open_url", {}],
        ]
        with Session({"/": calls_page(calls)}, name="opener-url") as s:
            records = s.browser_runs
            client = s.start_client()
            results = s.wait_report()["results"]
            self.assertEqual(results[:6], [
                {"ok": None},
                {"error": "Not allowed to open url ftp://example.com/file"},
                {"error": "Not allowed to open url example"},
                {"error": "Not allowed to open url https://example.com/ with firefox"},
                {"error": "Not allowed to open url https://example.com/ with inAppBrowser"},
                {"error": "Command plugin:opener|open_path not allowed by ACL"},
            ])
            self.assertIn("url", results[6]["error"])

            launched = wait_runs(records)
            self.assertEqual([r["args"] for r in launched], [["https://example.com/a?b=1#c"]])
            run_ = launched[0]
            # Started by xdg-open, which the client started detached: in a session of its own,
            # with no standard input from the client, and not the client's child.
            self.assertEqual(run_["stdin"], "/dev/null")
            xdg_open = run_["parent"]
            self.assertEqual(xdg_open["session"], xdg_open["pid"])
            self.assertNotEqual(xdg_open["ppid"], client.pid)
            self.assertNotIn(xdg_open["pid"], client.descendants())
            holds_for(lambda: len(recorded_runs(records)) == 1, 0.5, "one launch only")

    def test_gio_open_when_xdg_open_is_missing(self):
        call = [["plugin:opener|open_url", {"url": "https://example.com/gio"}]]
        with Session({"/": calls_page(call)}, name="opener-gio") as s:
            # Every program of /usr/bin but xdg-open, and a recording gio.
            bin_dir = s.root / "bin"
            records = s.root / "records"
            make_recorder(bin_dir / "gio", records)
            for entry in os.scandir("/usr/bin"):
                if entry.name not in ("xdg-open", "gio"):
                    (bin_dir / entry.name).symlink_to(entry.path)
            s.start_client({"PATH": str(bin_dir)})
            self.assertEqual(s.wait_report(), {"results": [{"ok": None}]})
            self.assertEqual([r["args"] for r in wait_runs(records)],
                             [["open", "https://example.com/gio"]])

    def test_reveal_item_in_dir(self):
        with Session(name="opener-reveal") as s:
            target = s.home / "Documents" / "report one.txt"
            target.parent.mkdir()
            target.write_text("x")
            link = s.home / "link.txt"
            link.symlink_to(target)
            calls = [
                ["plugin:opener|reveal_item_in_dir", {"paths": [str(s.home / "missing.txt")]}],
                ["plugin:opener|reveal_item_in_dir", {"paths": [str(link), str(target.parent)]}],
            ]
            s.server.routes["/"] = harness.Response(calls_page(calls))
            record = start_fake_service(s, "filemanager")
            s.start_client()
            results = s.wait_report()["results"]
            self.assertEqual(results, [{"error": "No such file or directory (os error 2)"},
                                       {"ok": None}])
            self.assertEqual(service_calls(record), [{
                "method": "ShowItems",
                "args": [[f"file://{s.home}/Documents/report%20one.txt",
                          f"file://{s.home}/Documents"], ""]}])

    def test_reveal_falls_back_to_the_portal_with_a_file_descriptor(self):
        with Session(name="opener-portal") as s:
            target = s.home / "notes.txt"
            target.write_text("x")
            s.server.routes["/"] = harness.Response(calls_page(
                [["plugin:opener|reveal_item_in_dir", {"paths": [str(target)]}]]))
            record = start_fake_service(s, "portal")
            s.start_client()
            self.assertEqual(s.wait_report(), {"results": [{"ok": None}]})
            self.assertEqual(service_calls(record), [{
                "method": "OpenDirectory", "parent": "", "fd_path": str(target),
                "options": {}}])

    def test_reveal_without_file_manager_or_portal_fails_with_the_bus_error(self):
        with Session(name="opener-no-fm") as s:
            s.server.routes["/"] = harness.Response(calls_page(
                [["plugin:opener|reveal_item_in_dir", {"paths": [str(s.home)]}],
                 ["plugin:opener|reveal_item_in_dir", {"paths": []}]]))
            s.start_client()
            results = s.wait_report()["results"]
            self.assertIn("org.freedesktop.portal.Desktop", results[0]["error"])
            self.assertIn("org.freedesktop.FileManager1", results[1]["error"])

    def test_link_clicks(self):
        body = """
<p><a id="blank" target="_blank" href="https://example.com/blank">blank</a></p>
<p><a id="ftp" target="_blank" href="ftp://example.com/file">ftp</a></p>
<p><a id="plain" href="/second">plain</a></p>
"""
        script = """
const rect = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                       return [r.left + r.width / 2, r.top + r.height / 2]; };
report({ready: true, blank: rect('blank'), ftp: rect('ftp'), plain: rect('plain')});
"""
        style = "a {display: inline-block; padding: 20px; font-size: 30px}"
        second = page("report({second: location.pathname});")
        with Session({"/": page(script, style=style, body=body), "/second": second},
                     name="opener-clicks") as s:
            records = s.browser_runs
            s.start_client()
            window = s.wait_window()
            spots = s.wait_report()
            x0, y0, _, _ = s.geometry(window)

            def click(name):
                x, y = spots[name]
                s.x("xdotool", "mousemove", str(x0 + int(x)), str(y0 + int(y)), "click", "1")

            click("ftp")
            holds_for(lambda: not recorded_runs(records), 1.0, "nothing opened for ftp")
            click("blank")
            self.assertEqual([r["args"] for r in wait_runs(records)],
                             [["https://example.com/blank"]])
            self.assertEqual(len(s.server.requests_for("/")), 1)  # the page stayed
            click("plain")
            self.assertEqual(s.wait_report(), {"second": "/second"})
            self.assertEqual(len(recorded_runs(records)), 1)


class CommandLineTest(unittest.TestCase):
    """`--help` and `--version` answer by themselves: outside any desktop session, and without
    reaching for the bus or a display when there is one to reach."""

    class Trap:
        """A listening socket at `path` that takes and drops every connection, counting them:
        what the client would reach for a session bus or a Wayland display there."""

        def __init__(self, path: Path):
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.bind(str(path))
            self.sock.listen(8)
            self.connections = 0
            self.thread = threading.Thread(target=self._serve, daemon=True)
            self.thread.start()

        def _serve(self):
            while True:
                try:
                    conn, _ = self.sock.accept()
                except OSError:
                    return
                self.connections += 1
                conn.close()

        def close(self):
            self.sock.shutdown(socket.SHUT_RDWR)
            self.sock.close()
            self.thread.join(5)

    def run_outside_a_session(self, *args) -> tuple[subprocess.CompletedProcess, dict, list]:
        """Runs the client with `args` in an environment with no DISPLAY, WAYLAND_DISPLAY nor
        DBUS_SESSION_BUS_ADDRESS, whose runtime directory holds traps where the bus ("bus") and
        a Wayland display ("wayland-0") would be found without them. Gives the run, the
        connections each trap took and what the run left in its home."""
        with tempfile.TemporaryDirectory(prefix="quizora-cli-") as tmp:
            root = Path(tmp)
            home, runtime = root / "home", root / "runtime"
            home.mkdir()
            runtime.mkdir(mode=0o700)
            traps = {name: self.Trap(runtime / name) for name in ("bus", "wayland-0")}
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
                   "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": str(runtime)}
            for name in harness.SANITIZER_VARIABLES:
                if name in os.environ:
                    env[name] = os.environ[name]
            try:
                proc = subprocess.run(harness.DIE_WITH_HARNESS + [str(client_binary()), *args],
                                      env=env, cwd=home, capture_output=True, text=True,
                                      timeout=60, stdin=subprocess.DEVNULL,
                                      start_new_session=True)
            finally:
                for trap in traps.values():
                    trap.close()
            left = sorted(str(p.relative_to(home)) for p in home.rglob("*"))
            return proc, {name: t.connections for name, t in traps.items()}, left

    def test_help_and_version_print_and_exit_touching_nothing(self):
        version, touched, left = self.run_outside_a_session("--version")
        self.assertEqual((version.returncode, version.stdout, version.stderr),
                         (0, "Quizora 6.4.9\n", ""))
        self.assertEqual(touched, {"bus": 0, "wayland-0": 0})
        self.assertEqual(left, [])

        usage, touched, left = self.run_outside_a_session("--help")
        self.assertEqual((usage.returncode, usage.stderr), (0, ""))
        self.assertTrue(usage.stdout.startswith("Usage: quizora [LINK]\n"), usage.stdout)
        for line in ("  --help     print this text and exit",
                     "  --version  print the version and exit"):
            self.assertIn(line, usage.stdout.splitlines())
        self.assertEqual(touched, {"bus": 0, "wayland-0": 0})
        self.assertEqual(left, [])

    def test_other_arguments_still_start_the_client(self):
        # The same place, so the traps do catch a start: an option it does not know, or one of
        # the two along with another argument, is an ordinary command line. The client tries
        # the bus first (the relay), runs on without it, and ends when no display lets it in.
        for args in (["-h"], ["--version", "quizora://open/1"], ["--versions"]):
            with self.subTest(args=args):
                proc, touched, _ = self.run_outside_a_session(*args)
                self.assertEqual(proc.returncode, 101, proc.stderr[-2000:])
                self.assertEqual(proc.stdout, "")
                self.assertIn("Failed to initialize gtk backend!", proc.stderr)
                self.assertGreaterEqual(touched["bus"], 1)


if __name__ == "__main__":
    harness.main()
