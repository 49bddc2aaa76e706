#!/usr/bin/python3
"""End-to-end fault cases: the desktop around the client fails while it runs or as it starts.
The session bus dies; a desktop tool is missing; the configuration directory is full while
"mimeapps.list" is rewritten; the web process is killed; the data directory cannot be used.
The client keeps running (or stops with a clear message where it cannot), and no file is left
half written."""

import os
import signal
import subprocess
import threading
import time
import unittest
from pathlib import Path

import harness
from harness import Response, Session, can_mount, holds_for, page, wait_for
from test_integration import LINKS_JS, LINKS_PAGE, start_ready, wait_registered

# The page reports {ready} once, then on every GET of /go that is released, answers one call.
PROBE_PAGE = page(LINKS_JS + """
(async () => {
  report({ready: true, loads: performance.getEntriesByType('navigation').length,
          version: await call('plugin:app|version')});
  for (;;) {
    const r = await fetch('/go', {cache: 'no-store'});
    if (!r.ok) return;
    report({version: await call('plugin:app|version')});
  }
})();
""")


# Leaves GTK's accessibility bridge out of a client (see the bus cases).
NO_BRIDGE = {"NO_AT_BRIDGE": "1"}


class FaultTest(unittest.TestCase):
    maxDiff = None

    def test_the_session_bus_dying_leaves_the_client_running(self):
        go = threading.Event()
        with Session({"/": PROBE_PAGE, "/go": Response("", hold=go)}, name="bus-dies") as s:
            # GTK's accessibility bridge loses track of what it allocated when its bus goes away
            # under it, which the sanitized build reports as a leak of its own; it is not what
            # this case is about.
            first = s.start_client(NO_BRIDGE)
            s.wait_window()
            self.assertEqual(s.wait_report()["version"], {"ok": "6.4.9"})
            bus = next(proc for name, proc in s._procs if name == "dbus")
            bus.kill()
            bus.wait(timeout=5)
            # GDBus ends a process whose shared session connection closes, unless told not to.
            holds_for(first.running, 3.0, "the first client running after the bus died")
            self.assertEqual(len(s.find_windows()), 1)
            # A later start finds no relay and runs on its own, side by side.
            second = s.start_client(NO_BRIDGE)
            s.wait_report(match=lambda r: r.get("ready"))
            wait_for(lambda: len(s.find_windows()) == 2, what="two windows")
            holds_for(lambda: first.running() and second.running(), 1.0, "both clients running")
            # (The engine's network process loses the bus too; WebKit then logs an internal error
            # of its own for the first client's loads, so its stderr is not checked.)
            self.assertEqual(second.stderr, "")

    @unittest.skipUnless(can_mount(), "needs root for a private mount namespace")
    def test_a_missing_desktop_tool_gives_one_warning_and_the_window_works(self):
        for tool in ("update-desktop-database", "xdg-mime"):
            with self.subTest(tool=tool), Session({"/": LINKS_PAGE}, name=f"no-{tool}",
                                                  journal=True) as s:
                tools = s.root / "bin"
                tools.mkdir()
                for d in ("/usr/local/bin", "/usr/bin", "/usr/sbin"):
                    for entry in Path(d).iterdir():
                        if entry.name != tool and not (tools / entry.name).exists():
                            (tools / entry.name).symlink_to(entry)
                journal = s.journal
                client = s.start_client({"PATH": str(tools)})
                s.wait_window()
                ready = s.wait_report(match=lambda r: r.get("ready"))
                self.assertEqual(ready["current"], {"ok": None})
                warnings = lambda: [r for r in journal.records if r.get("PRIORITY") == "4"]
                wait_for(warnings, what="a warning record")
                holds_for(lambda: len(warnings()) == 1, 1.0, "exactly one warning record")
                self.assertTrue(warnings()[0].get("MESSAGE", "").startswith(
                    "could not register the quizora:// scheme: "), warnings())
                # The registration's own error record, if any, names the tool.
                for record in journal.records:
                    if record.get("PRIORITY", "9") < "4":
                        self.assertIn(tool, record.get("MESSAGE", ""), record)
                self.assertTrue(client.running())
                self.assertEqual(client.stderr, "")

    @unittest.skipUnless(can_mount(), "needs root to mount a small file system")
    def test_a_full_configuration_directory_keeps_mimeapps_list_whole(self):
        old = ("[Default Applications]\n" + "".join(
            f"x-scheme-handler/app{i}=app{i}.desktop\n" for i in range(200)) +
            "\n[Added Associations]\ntext/html=firefox.desktop;\n")
        with Session({"/": LINKS_PAGE}, name="full-config") as s:
            config = s.root / "small-config"
            config.mkdir()
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(config)],
                           check=True)
            try:
                (config / "mimeapps.list").write_text(old)
                # Leave no room for a second copy of the file.
                fd = os.open(config / "filler", os.O_WRONLY | os.O_CREAT, 0o600)
                try:
                    while True:
                        os.write(fd, b"\0" * 1024)
                except OSError:
                    pass
                finally:
                    os.close(fd)
                client = s.start_client({"XDG_CONFIG_HOME": str(config)})
                s.wait_window()
                s.wait_report(match=lambda r: r.get("ready"))
                # The registration ran (its entry is there) and had to rewrite the file.
                entry = s.data_home / "applications" / "quizora-handler.desktop"
                wait_for(entry.exists, what="the handler entry")
                time.sleep(1.0)  # let the desktop's tool finish its attempt
                self.assertEqual((config / "mimeapps.list").read_text(), old)
                self.assertTrue(client.running())
            finally:
                for c in s.clients:
                    harness._stop_process(c.proc)
                subprocess.run(["umount", str(config)], check=False)

    def test_a_killed_web_process_shows_the_page_again(self):
        with Session({"/": PROBE_PAGE, "/go": Response("", status=404)}, name="web-crash") as s:
            client = s.start_client()
            window = s.wait_window()
            s.wait_report(match=lambda r: r.get("ready"))
            loads = lambda: len(s.server.requests_for("/"))
            self.assertEqual(loads(), 1)
            for n in range(2, 4):
                old = set(client.web_processes())
                for pid in old:
                    os.kill(pid, signal.SIGKILL)
                got = s.wait_report(timeout=20, match=lambda r: r.get("ready"))
                self.assertEqual(got["version"], {"ok": "6.4.9"})
                self.assertEqual(loads(), n)
                self.assertTrue(set(client.web_processes()).isdisjoint(old))
            # A web process that keeps dying is not restarted in a loop: within a minute only a
            # few reloads happen, and the client stays.
            for _ in range(4):
                for pid in client.web_processes():
                    os.kill(pid, signal.SIGKILL)
                time.sleep(1.0)
            self.assertLessEqual(loads(), 5)
            self.assertTrue(client.running())
            self.assertEqual(s.find_windows(), [window])

    def test_an_unusable_data_directory_fails_start_up_with_the_error(self):
        with Session({"/": LINKS_PAGE}, name="bad-data-dir") as s:
            # The browsing-data directory's place is taken by a file: it cannot be created.
            blocker = s.data_home / "com.quizora.quizora"
            blocker.write_text("not a directory\n")
            client = s.start_client()
            self.assertEqual(client.wait_exit(timeout=30), 101)
            self.assertEqual(client.stderr,
                             "Failed to setup app: Not a directory (os error 20)\n")
            self.assertEqual(blocker.read_text(), "not a directory\n")
            self.assertEqual(s.find_windows(), [])


if __name__ == "__main__":
    harness.main()
