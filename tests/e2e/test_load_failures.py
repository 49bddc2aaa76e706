#!/usr/bin/python3
"""End-to-end cases of a main window whose page does not come: the service down, a certificate
the client does not trust, a web process that keeps ending. The window says what happened in a
view of its own, read here through the accessibility tree as a screen reader reads it, and
gets the application back by itself or at once on Retry (a button, the keyboard, a second
start)."""

import os
import signal
import socket
import subprocess
import threading
import unittest

import harness
from harness import HOST, PORT, HarnessError, Session, client_binary, page, wait_for

APP = "quizora"
DOWN = "The Quizora service is not answering right now."
INSECURE = "Quizora did not open because the connection to it is not secure."
STOPPED = "Quizora stopped working unexpectedly."
TITLE = "Quizora test page"

# Says what the bridge gives it and how deep its history is, on every load.
PROBE = page("""
(async () => {
  const version = await window.__KITE_INTERNALS__.invoke('plugin:app|version');
  report({ready: true, version, history: history.length});
})().catch((e) => report({failed: String(e)}));
""")

# Without the leak check: once a screen reader has walked the tree, GTK's accessibility bridge
# loses a block the sanitizer cannot attribute (see test_accessibility.py).
NO_LEAK_CHECK = harness.with_asan_options("detect_leaks=0")


def walk(node):
    yield node
    for child in node["children"]:
        yield from walk(child)


def showing(tree, role, name=None):
    return [n for n in walk(tree) if n["role"] == role and "showing" in n["states"]
            and (name is None or n["name"] == name)]


def pages(tree):
    """The documents in the window that hold a page (the test page's title names them)."""
    return [n for n in walk(tree) if n["role"] == "document web" and n["name"] == TITLE]


def wait_failure_view(s: Session, sentence: str, loaded_before: bool = False) -> dict:
    """Waits until the window shows `sentence` with its Retry button; returns that button.
    Unless a page was `loaded_before` (the engine's tree may keep its document a while after
    its process ended), no page is in the window at all."""
    def shown():
        tree = s.accessibility_tree(APP)
        if not tree or not showing(tree, "label", sentence):
            return None
        buttons = showing(tree, "push button", "Retry")
        return (tree, buttons[0]) if buttons else None
    tree, button = wait_for(shown, timeout=30, what=f"the window to say {sentence!r}")
    # The button says what happened to a screen reader that comes to it, and is all there is
    # to do: no way past the failure, no page under it.
    view = [n for n in walk(tree) if any(c["role"] == "label" and c["name"] == sentence
                                         for c in n["children"])][0]
    controls = [(n["role"], n["name"]) for n in walk(view) if n is not view]
    if controls != [("label", sentence), ("push button", "Retry")]:
        raise HarnessError(f"the failure view holds {controls}")
    if not loaded_before and pages(tree):
        raise HarnessError("a page is in the window beside the failure view")
    if button["description"] != sentence:
        raise HarnessError(f"the Retry button describes itself as {button['description']!r}")
    return button


def wait_page(s: Session, timeout: float = harness.TIMEOUT) -> dict:
    report = s.wait_report(timeout=timeout, match=lambda r: "ready" in r or "failed" in r)
    if "failed" in report:
        raise HarnessError(f"the page failed: {report['failed']}")
    return report


def unable_to_load(s: Session) -> list[dict]:
    """The client's journal records of a page it could not load (a Session with a journal)."""
    return [r for r in s.journal.records
            if r.get("MESSAGE", "").startswith(f"Unable to load {harness.APP_URL}: ")]


def page_shown(s: Session) -> bool:
    tree = s.accessibility_tree(APP)
    return bool(pages(tree)) and not showing(tree, "push button", "Retry")


def second_start(s: Session) -> None:
    """Starts the client again, as a launcher does: it hands over to the running one and ends."""
    done = subprocess.run(harness.DIE_WITH_HARNESS + [str(client_binary())], env=s.base_env(),
                          cwd=s.home, capture_output=True, text=True, timeout=20,
                          stdin=subprocess.DEVNULL, start_new_session=True)
    if (done.returncode, done.stderr) != (0, ""):
        raise HarnessError(f"the second start ended with {done.returncode}: {done.stderr}")


def kill_web_processes(client) -> set[int]:
    pids = set(client.web_processes())
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


class ClosingListener:
    """The test address with a server that takes each connection and closes it at once, as a
    service that is going down does; counts the connections."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((HOST, PORT))
        self.sock.listen(16)
        self.accepted = 0
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            conn.close()

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self._thread.join(5)


# Owns org.freedesktop.portal.Desktop with the desktop portal's NetworkMonitor (version 1: the
# state in properties, news in its "changed" signal): no network, until the case creates the
# switch file, then the network is back.
NETWORK_PORTAL = r'''
xml = """<node><interface name="org.freedesktop.portal.NetworkMonitor">
  <property name="version" type="u" access="read"/>
  <property name="available" type="b" access="read"/>
  <property name="metered" type="b" access="read"/>
  <property name="connectivity" type="u" access="read"/>
  <signal name="changed"><arg name="available" type="b"/></signal></interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
  <method name="Lookup"><arg name="uri" type="s" direction="in"/>
    <arg name="proxies" type="as" direction="out"/></method></interface></node>"""
available = False

def on_call(conn, sender, obj, iface, method, params, invocation):
    # Sandboxed, the engine asks the portal for its proxies too: none.
    if method == "Lookup":
        invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

def on_property(conn, sender, obj, iface, name):
    values = {"version": GLib.Variant("u", 1), "available": GLib.Variant("b", available),
              "metered": GLib.Variant("b", False),
              "connectivity": GLib.Variant("u", 4 if available else 1)}
    return values[name]

def on_switch():
    global available
    available = True
    bus.emit_signal(None, "/org/freedesktop/portal/desktop",
                    "org.freedesktop.portal.NetworkMonitor", "changed", GLib.Variant("(b)", (True,)))
    with open(record, "a") as f:
        f.write("changed\n")
'''


def grow_the_delay(s: Session, listener: "ClosingListener") -> None:
    """Five failed tries in a row (the start and four presses of Retry, each a connection at
    once) put the next automatic one about a minute away."""
    wait_failure_view(s, DOWN)
    for _ in range(4):
        before = listener.accepted
        s.accessibility_action(APP, "push button", "Retry")
        wait_for(lambda: listener.accepted > before, what="a new connection")
        wait_failure_view(s, DOWN)


class LoadFailureTest(unittest.TestCase):
    maxDiff = None

    def test_with_the_service_down_the_window_says_so_and_the_page_comes_by_itself(self):
        with Session({"/": PROBE}, name="service-down", accessibility=True, journal=True,
                     serving=False) as s:
            s.start_client(NO_LEAK_CHECK)
            window = s.wait_window()
            wait_failure_view(s, DOWN)
            self.assertEqual(s.server.requests, [])
            # The log says why, for whoever reads it later.
            failed = unable_to_load(s)
            self.assertEqual(failed[0]["PRIORITY"], "4")  # a warning
            self.assertIn("refused", failed[0]["MESSAGE"])
            s.serve()
            # The next try comes within seconds (the first delays are short).
            loaded = wait_page(s, timeout=30)
            self.assertEqual(loaded["version"], "6.4.9")
            # The failure was never a page: going back has nowhere to go.
            self.assertEqual(loaded["history"], 1)
            wait_for(lambda: page_shown(s), what="the page in place of the failure view")
            self.assertEqual(s.find_windows(), [window])
            self.assertEqual(s.client.stderr, "")

    def test_retry_and_a_second_start_load_the_page_at_once(self):
        # Well before the automatic try: the keyboard's Retry (focus is on it), or a second start
        # of the program.
        retries = (("retry", lambda s: s.x("xdotool", "key", "Return")),
                   ("retry-relay", second_start))
        for name, retry in retries:
            with self.subTest(name), Session({"/": PROBE}, name=name, accessibility=True,
                                             serving=False) as s:
                listener = ClosingListener()
                try:
                    s.start_client(NO_LEAK_CHECK)
                    s.wait_window()
                    # Each failed try waits longer for the next.
                    grow_the_delay(s, listener)
                finally:
                    listener.close()
                s.serve()
                retry(s)
                self.assertEqual(wait_page(s)["history"], 1)
                self.assertEqual(len(s.server.requests_for("/")), 1)

    def test_the_network_coming_back_loads_the_page_at_once(self):
        # The desktop's network monitor, as GIO reads it from the portal in a sandbox.
        with Session({"/": PROBE}, name="network-back", accessibility=True,
                     serving=False) as s:
            record, switch = s.start_portal("network-portal", NETWORK_PORTAL)
            listener = ClosingListener()
            try:
                s.start_client({**NO_LEAK_CHECK, "GTK_USE_PORTAL": "1",
                                "GIO_USE_NETWORK_MONITOR": "portal"})
                s.wait_window()
                grow_the_delay(s, listener)
            finally:
                listener.close()
            s.serve()
            switch.touch()
            wait_for(lambda: "changed" in record.read_text(), what="the portal's news")
            self.assertEqual(wait_page(s)["history"], 1)

    def test_what_the_page_loads_itself_is_the_pages(self):
        # Once loaded, the page goes where nothing answers (the second origin's port, which no
        # server holds here): the engine answers as it always did, the client's view stays out.
        away = page("""
report({ready: true});
setTimeout(() => { location.href = `https://${location.hostname}:${Number(location.port) + 1}/`; },
           200);
""")
        with Session({"/": away}, name="page-goes-away", accessibility=True, journal=True) as s:
            s.start_client(NO_LEAK_CHECK)
            s.wait_window()
            wait_page(s)

            def left():
                tree = s.accessibility_tree(APP)
                documents = [n for n in walk(tree) if n["role"] == "document web"]
                return tree if documents and documents[0]["name"] != TITLE else None
            tree = wait_for(left, timeout=30, what="the engine's answer in place of the page")
            self.assertEqual(showing(tree, "push button", "Retry"), [])
            self.assertEqual(unable_to_load(s), [])
            self.assertEqual(len(s.server.requests_for("/")), 1)

    def test_a_certificate_the_client_does_not_trust_is_said_and_never_passed(self):
        with Session({"/": PROBE}, name="untrusted", accessibility=True, journal=True,
                     serving=False) as s:
            s.serve(*s.untrusted_certificate())
            s.start_client(NO_LEAK_CHECK)
            s.wait_window()
            wait_failure_view(s, INSECURE)
            self.assertIn("the certificate is not trusted", unable_to_load(s)[0]["MESSAGE"])
            # Retry tries the same certificate again, and is refused again.
            handshakes = lambda: (s.logs / "server.log").read_text().count("TLS handshake")
            before = handshakes()
            self.assertGreater(before, 0)
            s.accessibility_action(APP, "push button", "Retry")
            wait_for(lambda: handshakes() > before, what="another handshake")
            wait_failure_view(s, INSECURE)
            self.assertEqual(s.server.requests, [])
            self.assertTrue(s.client.running())

    def test_a_web_process_that_keeps_ending_is_said_and_comes_back(self):
        with Session({"/": PROBE}, name="web-ends", accessibility=True) as s:
            client = s.start_client(NO_LEAK_CHECK)
            s.wait_window()
            wait_page(s)
            # Three ends a minute are reloaded at once, as before.
            for n in range(2, 5):
                gone = kill_web_processes(client)
                self.assertTrue(gone)
                wait_page(s, timeout=20)
                self.assertEqual(len(s.server.requests_for("/")), n)
            # The fourth is past the limit: the window says so, and tries again by itself.
            kill_web_processes(client)
            wait_failure_view(s, STOPPED, loaded_before=True)
            self.assertEqual(wait_page(s, timeout=30)["history"], 1)
            # Then again on Retry, and on a second start.
            kill_web_processes(client)
            wait_failure_view(s, STOPPED, loaded_before=True)
            s.accessibility_action(APP, "push button", "Retry")
            wait_page(s)
            kill_web_processes(client)
            wait_failure_view(s, STOPPED, loaded_before=True)
            second_start(s)
            wait_page(s)
            wait_for(lambda: page_shown(s), what="the page in place of the failure view")
            self.assertTrue(client.running())


if __name__ == "__main__":
    harness.main()
