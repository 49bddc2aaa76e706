"""End-to-end harness: the real client in a private desktop session.

Each case opens a `Session`: a fresh temporary HOME with its XDG directories, its own Xvfb
display with openbox managing it, its own session bus, and an HTTPS server on the test address
(127.0.0.1, on a pair of ports of the process's own) that serves the case's pages and collects
what the page reports. What the machine has installed does not show through: the session's
browser (the user's http/https default) is a recorder, and its bus starts only the services the
case names. The client is then started as a user would start it, and the case drives and
inspects it from outside through the X tools, the file system and /proc.

Everything is waited for with deadlines; everything started here is ended by pid (process group
where one was made) when the session closes, also when the case fails. On failure the session
prints the logs it kept (client stdout/stderr, server log, X server, window manager and bus
output).

Stdlib only. Running:

    /usr/bin/python3 tests/e2e/test_shell.py                      # every case of the file
    /usr/bin/python3 tests/e2e/test_shell.py ShellTest.test_prints_nothing
    QUIZORA_E2E_LANE=wayland /usr/bin/python3 tests/e2e/test_shell.py  # on Wayland
    ctest --test-dir build/test -L '^e2e$'                       # through CTest (X11)
    ctest --test-dir build/test -L e2e-wayland                   # the Wayland lane

The client is $QUIZORA_BIN, else build/test/quizora: a test build (QUIZORA_TEST_HOOKS, which
reads the application address the harness gives it in QUIZORA_TEST_APP_URL) with
QUIZORA_TRUSTED_CERT=tests/e2e/certs/server.pem. The server takes a free pair of ports below
32768 (the second origin is the port after the first); QUIZORA_E2E_PORT=N takes N instead, in
turns with every other process that names it.
QUIZORA_E2E_LOGS=1 prints the logs of passing cases too; QUIZORA_E2E_KEEP=1 keeps each
session's temporary tree (HOME, logs).

The display server is the run's lane, QUIZORA_E2E_LANE:
    x11               (the default) Xvfb managed by openbox; the client is an X client.
    wayland           weston on its X11 backend inside an Xvfb: the client sees only Wayland
                      (WAYLAND_DISPLAY, GDK_BACKEND=wayland, no DISPLAY), weston's seat takes
                      the Xvfb's pointer and keyboard, so the X tools that drive input or read
                      the screen (xdotool on the root, import) reach the client through weston.
    wayland-headless  weston's headless backend: no seat, no X display at all. GTK says on
                      stderr that it found no seat, so the cases that want a silent client
                      fail there: a lane for a look by hand, not one CTest runs.
Window lookups (find_windows, wait_window, geometry) read weston's scene graph there; what a
lane cannot observe or do (X properties of the client's window, moving or resizing it from
outside, input without a seat) skips the case with the reason (Session.need).
"""

from __future__ import annotations

import ctypes
import dataclasses
import fcntl
import http.server
import json
import os
import pwd
import queue
import random
import re
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from typing import Any, Callable

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
CERT = HERE / "certs" / "server.pem"
KEY = HERE / "certs" / "server.key"

HOST = "127.0.0.1"


class PortLock:
    """A claim on a pair of test ports (the port and the next) among the harness processes of
    this machine: a lock file per port, held for as long as the claim lasts."""

    def __init__(self, port: int):
        self.path = Path(tempfile.gettempdir()) / f"quizora-e2e-port-{port}.lock"
        self._fd = -1

    def try_acquire(self) -> bool:
        flags = os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC
        try:
            fd = os.open(self.path, os.O_RDWR | flags, 0o666)
            try:
                os.fchmod(fd, 0o666)  # so that other users' runs can take it as well
            except OSError:
                pass
        except PermissionError:
            fd = os.open(self.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            return False
        self._fd = fd
        return True

    def acquire(self) -> None:
        """Waits for as long as the holder keeps the claim, saying so."""
        if self.try_acquire():
            return
        print(f"[harness] another run uses the test port ({self.path}); waiting for it to end",
              file=sys.stderr, flush=True)
        started = time.monotonic()
        while not self.try_acquire():
            time.sleep(0.1)
        print(f"[harness] waited {time.monotonic() - started:.1f}s for the test port",
              file=sys.stderr, flush=True)

    def release(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)  # drops the lock
            self._fd = -1


def _claim_free_ports() -> tuple[int, PortLock]:
    """A pair of ports no other harness process of this machine has claimed and nothing listens
    on, claimed for this process. Below the kernel's range of ephemeral ports (32768 and up), so
    that no outgoing connection of any process can take one of them meanwhile."""
    choice = random.SystemRandom()
    for _ in range(500):
        port = choice.randrange(20000, 32000, 2)  # even: pairs never overlap
        lock = PortLock(port)
        if not lock.try_acquire():
            continue
        try:
            for p in (port, port + 1):
                with socket.socket() as probe:
                    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    probe.bind((HOST, p))
            return port, lock
        except OSError:
            lock.release()
    raise SystemExit("no free pair of test ports between 20000 and 32000")


# The test server's port: QUIZORA_E2E_PORT, which the sessions of every process take in turns;
# otherwise a free pair of this process's own, so that runs side by side never meet. The client
# learns the address from QUIZORA_TEST_APP_URL (a test build reads it).
if os.environ.get("QUIZORA_E2E_PORT"):
    PORT, _PORT_CLAIM = int(os.environ["QUIZORA_E2E_PORT"]), None
else:
    PORT, _PORT_CLAIM = _claim_free_ports()
APP_URL = f"https://{HOST}:{PORT}/"
# A second origin on the same host (another port), for pages the client must treat as remote.
OTHER_PORT = PORT + 1
OTHER_URL = f"https://{HOST}:{OTHER_PORT}/"
WINDOW_NAME = "Quizora"
SCREEN = (1920, 1080)

LANES = ("x11", "wayland", "wayland-headless")
LANE = os.environ.get("QUIZORA_E2E_LANE") or "x11"
if LANE not in LANES:
    raise SystemExit(f"QUIZORA_E2E_LANE={LANE!r}: expected one of {', '.join(LANES)}")
WAYLAND = LANE != "x11"
# What each lane offers a case (Session.need): "x11" the client's own X window (its
# properties, the window manager's control of it), "input" a pointer and keyboard the harness
# drives, "screen" screenshots.
LANE_FEATURES = {
    "x11": {"x11", "input", "screen"},
    "wayland": {"input", "screen"},
    "wayland-headless": set(),
}


# GTK's own title bar on weston, which offers no server-side decorations: its height in the
# default theme, above the web view inside the window's opaque area.
CSD_TITLE_BAR = 37

# Passed through from the harness's environment to everything a session starts.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH")

# Default deadlines, in seconds. Generous for a loaded 2-core machine; cases end as soon as the
# awaited condition holds, so they cost nothing when things are quick.
START_TIMEOUT = 20.0
TIMEOUT = 15.0
POLL = 0.05


# The session bus can start only the services a case names, from these folders: a service the
# machine happens to have installed (a desktop portal, say) is not there unless asked for.
SYSTEM_SERVICE_DIRS = (Path("/usr/share/dbus-1/services"), Path("/usr/local/share/dbus-1/services"))
# What a desktop session offers every case: the accessibility bus (GTK's bridge asks for it) and
# the settings store.
ACCESSIBILITY_BUS = "org.a11y.Bus"
DEFAULT_BUS_SERVICES = (ACCESSIBILITY_BUS, "ca.desrt.dconf")
AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# The session's web browser: the desktop's handler of http and https links (the user's
# mimeapps.list names it, so it is xdg-open's and GIO's choice whatever else is installed).
BROWSER_ENTRY = "quizora-test-browser.desktop"

# A program that records how it was started: its arguments, environment, standard input and
# the process that started it, one directory per run.
RECORDER = """#!/bin/sh
d="{dir}/$(date +%s%N)-$$"
mkdir -p "$d.tmp"
printf '%s\\n' "$@" > "$d.tmp/args"
tr '\\0' '\\n' < /proc/$$/environ > "$d.tmp/env"
cat /proc/$$/stat > "$d.tmp/stat"
cat /proc/$PPID/stat > "$d.tmp/parent" 2>/dev/null
readlink /proc/$$/fd/0 > "$d.tmp/stdin"
mv "$d.tmp" "$d"
"""

# A stand-in desktop portal, around the part a case writes (`Session.start_portal`): that part
# defines `xml` (the interfaces), `on_call` and, where it needs them, `on_property` and
# `on_switch` (run once the case creates the switch file); `record` is a file it may write to.
# The frame owns org.freedesktop.portal.Desktop on the session bus with every interface of
# `xml`, then writes "ready" to the record.
PORTAL_BEFORE = r"""
import os, sys
from gi.repository import Gio, GLib

record, switch = sys.argv[1], sys.argv[2]
on_property = None

def on_switch():
    pass
"""
PORTAL_AFTER = r"""
def switch_when_asked():
    if not os.path.exists(switch):
        return True
    on_switch()
    return False

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
for interface in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
    bus.register_object("/org/freedesktop/portal/desktop", interface, on_call, on_property, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", GLib.Variant("(su)", ("org.freedesktop.portal.Desktop", 4)), None, 0,
              -1, None)
with open(record, "a") as f:
    f.write("ready\n")
GLib.timeout_add(50, switch_when_asked)
GLib.MainLoop().run()
"""

# Prints the accessibility tree of the application named argv[1] as JSON (nothing found: null),
# read through the AT-SPI library on the session's accessibility bus.
ACCESSIBILITY_DUMP = r"""
import json, sys
import gi
gi.require_version("Atspi", "2.0")
import gi.repository.GLib
from gi.repository import Atspi

def node(acc, depth):
    states = acc.get_state_set()
    out = {"role": acc.get_role_name(), "name": acc.get_name() or "",
           "description": acc.get_description() or "",
           "states": sorted(Atspi.StateType(s).value_nick
                            for s in range(Atspi.StateType.LAST_DEFINED)
                            if states.contains(Atspi.StateType(s))),
           "children": []}
    if depth < 40:
        for i in range(acc.get_child_count()):
            try:
                child = acc.get_child_at_index(i)
                if child is not None:
                    out["children"].append(node(child, depth + 1))
            except gi.repository.GLib.Error:
                pass  # a part whose process has just ended (a web process)
    return out

desktop = Atspi.get_desktop(0)
found = None
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        found = node(app, 0)
        break
print(json.dumps(found))
"""

# Runs the first action of the first showing node of role argv[2] and name argv[3] in the
# application named argv[1]; prints "done", or what it found instead.
ACCESSIBILITY_ACTION = r"""
import sys
import gi
gi.require_version("Atspi", "2.0")
import gi.repository.GLib
from gi.repository import Atspi

def find(acc, depth=0):
    if (acc.get_role_name() == sys.argv[2] and acc.get_name() == sys.argv[3]
            and acc.get_state_set().contains(Atspi.StateType.SHOWING)):
        return acc
    if depth < 40:
        for i in range(acc.get_child_count()):
            try:
                child = acc.get_child_at_index(i)
                found = find(child, depth + 1) if child is not None else None
            except gi.repository.GLib.Error:
                found = None  # a part whose process has just ended
            if found is not None:
                return found
    return None

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        node = find(app)
        if node is None:
            print("not found")
        elif node.get_action_iface() is None or node.get_n_actions() == 0:
            print("no action")
        else:
            node.do_action(0)
            print("done")
        break
else:
    print("no application")
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
"""


class HarnessError(AssertionError):
    """A condition the case waited for did not come true, or a tool failed."""


class GaveUp(HarnessError):
    """Raised by a condition to end the wait at once: it can no longer come true (the client
    has ended, say)."""


def wait_for(condition: Callable[[], Any], timeout: float = TIMEOUT,
             what: str | Callable[[], str] = "condition", interval: float = POLL) -> Any:
    """Polls `condition` until it returns a truthy value, which is returned.

    Raises HarnessError naming `what` (a text, or a callable giving one at the deadline, so it
    can show the last value seen) once `timeout` seconds pass. Exceptions from the condition
    count as "not yet" until the deadline, the last one is reported; GaveUp ends the wait at
    once.
    """
    deadline = time.monotonic() + timeout
    last_error: BaseException | None = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except GaveUp:
            raise
        except Exception as e:  # noqa: BLE001 - reported at the deadline
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            text = what() if callable(what) else what
            raise HarnessError(f"timed out after {timeout:g}s waiting for {text}{detail}")
        time.sleep(interval)


def holds_for(condition: Callable[[], Any], duration: float,
              what: str | Callable[[], str] = "condition", interval: float = 0.1) -> None:
    """Checks that `condition` stays truthy for `duration` seconds, sampling it throughout."""
    deadline = time.monotonic() + duration
    while True:
        if not condition():
            text = what() if callable(what) else what
            raise HarnessError(f"{text} stopped holding")
        if time.monotonic() >= deadline:
            return
        time.sleep(interval)


def run(args: list[str], env: dict[str, str], timeout: float = 10.0, check: bool = True) -> str:
    """Runs a short-lived X or desktop tool and returns its stdout."""
    try:
        proc = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        raise HarnessError(f"{args[0]} did not finish in {timeout:g}s") from e
    if check and proc.returncode != 0:
        raise HarnessError(f"{' '.join(args)} failed with {proc.returncode}: {proc.stderr.strip()}")
    return proc.stdout


# --- processes ------------------------------------------------------------------------------

def _become_subreaper() -> None:
    """Makes this process adopt orphaned descendants, so that nothing a case started (the web
    engine's helper processes, a bus-activated service) can escape clean-up by outliving its
    parent."""
    PR_SET_CHILD_SUBREAPER = 36
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


# Every process the session starts runs under this: it is killed when the harness dies, even by
# SIGKILL (a test runner's timeout), so nothing outlives the case. setpriv execs the command, so
# the process keeps its pid and program.
DIE_WITH_HARNESS = ["setpriv", "--pdeathsig", "KILL", "--"]


def _terminate_on_sigterm() -> None:
    """Turns SIGTERM into SystemExit, so that the session's clean-up runs."""
    def handler(signum, frame):
        raise SystemExit(128 + signum)
    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGTERM, handler)


def proc_stat(pid: int) -> tuple[str, str, int, int] | None:
    """(comm, state, ppid, process group) of a process, or None when it is gone."""
    try:
        data = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    open_paren, close_paren = data.index("("), data.rindex(")")
    rest = data[close_paren + 2:].split()
    return data[open_paren + 1:close_paren], rest[0], int(rest[1]), int(rest[2])


def _all_pids() -> list[int]:
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def children_of(pid: int) -> list[int]:
    """Direct children of `pid`, found by the parent field of /proc/*/stat."""
    found = []
    for p in _all_pids():
        st = proc_stat(p)
        if st and st[2] == pid:
            found.append(p)
    return sorted(found)


def descendants_of(pid: int) -> list[int]:
    """Every process below `pid`, parents before children."""
    table: dict[int, list[int]] = {}
    for p in _all_pids():
        st = proc_stat(p)
        if st:
            table.setdefault(st[2], []).append(p)
    out, todo = [], [pid]
    while todo:
        for child in sorted(table.get(todo.pop(0), [])):
            out.append(child)
            todo.append(child)
    return out


def environ_of(pid: int) -> dict[str, str]:
    """The environment a process was started with (/proc/PID/environ).

    This is the block the process received at exec: changes it makes to its own environment
    afterwards (setenv) are visible only in processes it starts later.
    """
    raw = Path(f"/proc/{pid}/environ").read_bytes()
    env = {}
    for item in raw.split(b"\0"):
        if b"=" in item:
            key, _, value = item.partition(b"=")
            env[key.decode(errors="replace")] = value.decode(errors="replace")
    return env


def cmdline_of(pid: int) -> list[str]:
    try:
        raw = Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return []
    return [a.decode(errors="replace") for a in raw.split(b"\0") if a]


def _alive(pid: int) -> bool:
    st = proc_stat(pid)
    return st is not None and st[1] != "Z"


def _signal_group(pgid: int, sig: int) -> None:
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _leftovers(pgid: int) -> list[int]:
    """Live members of process group `pgid` that descend from this process (its leader is
    gone; we are the subreaper of what it left behind)."""
    return [p for p in descendants_of(os.getpid())
            if (st := proc_stat(p)) and st[3] == pgid and st[1] != "Z"]


def _stop_process(proc: subprocess.Popen, grace: float = 3.0) -> None:
    """Ends a process we started in a process group of its own, and what is left of its group:
    SIGTERM, then SIGKILL after `grace` seconds. The group is signalled as a whole only while
    its leader is not yet reaped (so its id cannot have been reused); after that, the members
    are signalled one by one."""
    if proc.poll() is None:
        _signal_group(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            _signal_group(proc.pid, signal.SIGKILL)
            proc.wait(timeout=grace)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        left = _leftovers(proc.pid)
        for p in left:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        if not left:
            break
        try:
            wait_for(lambda: not _leftovers(proc.pid), grace, "the process group to end")
            break
        except HarnessError:
            pass


# --- HTTPS server ---------------------------------------------------------------------------

@dataclasses.dataclass
class Response:
    """What the server answers for one path.

    `body`: the answer, or a function that makes it at the moment it is asked for.
    `hold`: when given, the answer waits until the event is set (or `max_hold` passes), which
    lets a case observe the client before the page arrives.
    """
    body: bytes | str | Callable[[], bytes | str] = b""
    status: int = 200
    content_type: str = "text/html; charset=utf-8"
    headers: list[tuple[str, str]] = dataclasses.field(default_factory=list)
    hold: threading.Event | None = None
    max_hold: float = 30.0

    def content(self) -> bytes:
        body = self.body() if callable(self.body) else self.body
        return body.encode() if isinstance(body, str) else body


@dataclasses.dataclass
class Request:
    method: str
    path: str
    headers: dict[str, str]  # names in lower case; repeated headers joined with ", "
    body: bytes
    time: float

    def cookies(self) -> dict[str, str]:
        jar = {}
        for part in self.headers.get("cookie", "").split(";"):
            name, eq, value = part.strip().partition("=")
            if eq:
                jar[name] = value
        return jar


class TestServer:
    """HTTPS on the test address: serves the case's routes, records every request and queues
    the JSON bodies the page POSTs to /report."""

    def __init__(self, routes: dict[str, Response | str], log_path: Path, port: int = PORT,
                 reports: queue.Queue | None = None):
        self.routes: dict[str, Response] = {
            path: r if isinstance(r, Response) else Response(r) for path, r in routes.items()}
        self.port = port
        self.requests: list[Request] = []
        self.reports: queue.Queue = reports if reports is not None else queue.Queue()
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self._stopping = threading.Event()
        # What GET /leaked-key answers: the running client's invoke key (see leaked_key).
        self.key_source: Callable[[], str] | None = None
        self._log = open(log_path, "a", buffering=1)
        self._httpd: socketserver.BaseServer | None = None
        self._thread: threading.Thread | None = None

    def log(self, text: str) -> None:
        self._log.write(f"{time.strftime('%H:%M:%S')} {text}\n")

    def start(self, cert: Path = CERT, key: Path = KEY) -> None:
        """Listens on the test address, with `cert` (a PEM file) and its `key`."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = 30

            def log_message(self, fmt, *args):  # noqa: N802 - stdlib name
                server.log(f"{self.address_string()} {fmt % args}")

            def _record(self) -> Request:
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                headers: dict[str, str] = {}
                for name, value in self.headers.items():
                    key = name.lower()
                    headers[key] = f"{headers[key]}, {value}" if key in headers else value
                req = Request(self.command, self.path, headers, body, time.monotonic())
                with server._cond:
                    server.requests.append(req)
                    server._cond.notify_all()
                return req

            def _send(self, status: int, body: bytes, content_type: str,
                      extra: list[tuple[str, str]] = ()) -> None:
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_GET(self):  # noqa: N802
                req = self._record()
                if req.path == "/leaked-key" and server.key_source is not None:
                    self._send(200, server.key_source().encode(), "text/plain",
                               [("Access-Control-Allow-Origin", "*")])
                    return
                route = server.routes.get(req.path.split("?", 1)[0])
                if route is None:
                    self._send(404, b"not found\n", "text/plain")
                    return
                if route.hold is not None:
                    server.log(f"holding {req.path}")
                    deadline = time.monotonic() + route.max_hold
                    while not route.hold.is_set() and not server._stopping.is_set():
                        route.hold.wait(min(0.2, max(0.0, deadline - time.monotonic())))
                        if time.monotonic() >= deadline:
                            break
                    server.log(f"releasing {req.path}")
                self._send(route.status, route.content(), route.content_type, route.headers)

            do_HEAD = do_GET

            def do_POST(self):  # noqa: N802
                req = self._record()
                if req.path.split("?", 1)[0] == "/report":
                    try:
                        value = json.loads(req.body.decode() or "null")
                    except ValueError:
                        value = {"unparsable": req.body.decode(errors="replace")}
                    server.log(f"report {json.dumps(value)[:500]}")
                    server.reports.put(value)
                    self._send(204, b"", "text/plain")
                    return
                route = server.routes.get(req.path.split("?", 1)[0])
                if route is None:
                    self._send(404, b"not found\n", "text/plain")
                    return
                self._send(route.status, route.content(), route.content_type, route.headers)

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def finish_request(self, request, client_address):
                # TLS handshake in the connection's own thread, so that one slow or failed
                # handshake never stalls the accept loop.
                try:
                    tls = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    server.log(f"TLS handshake with {client_address} failed: {e}")
                    return
                try:
                    super().finish_request(tls, client_address)
                except (ssl.SSLError, OSError) as e:
                    server.log(f"connection {client_address}: {e}")
                finally:
                    try:
                        tls.close()
                    except OSError:
                        pass

            def handle_error(self, request, client_address):
                server.log(f"error on connection {client_address}: {sys.exc_info()[1]!r}")

        # The port is shared by all cases; the previous case's server may be closing still.
        def bind():
            try:
                return Server((HOST, self.port), Handler)
            except OSError as e:
                bind.error = e
                return None
        bind.error = None
        try:
            self._httpd = wait_for(bind, 10.0, f"port {self.port} on {HOST} to be free")
        except HarnessError as e:
            raise HarnessError(f"cannot listen on {HOST}:{self.port}: {bind.error}") from e
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()
        self.log(f"listening on https://{HOST}:{self.port}/")

    def stop(self) -> None:
        self._stopping.set()
        if self._httpd is not None:
            self._httpd.shutdown()
            self._httpd.server_close()
            self._httpd = None
        self._log.close()

    def requests_for(self, path: str, method: str = "GET") -> list[Request]:
        with self._lock:
            return [r for r in self.requests
                    if r.method == method and r.path.split("?", 1)[0] == path]

    def wait_request(self, path: str, count: int = 1, method: str = "GET",
                     timeout: float = TIMEOUT) -> Request:
        """Waits until `path` has been requested `count` times; returns the last such request."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [r for r in self.requests
                         if r.method == method and r.path.split("?", 1)[0] == path]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError(f"timed out after {timeout:g}s waiting for request "
                                       f"#{count} of {method} {path}")
                self._cond.wait(left)


# --- session --------------------------------------------------------------------------------

def client_binary() -> Path:
    path = Path(os.environ.get("QUIZORA_BIN") or REPO / "build" / "test" / "quizora").absolute()
    if not os.access(path, os.X_OK):
        raise HarnessError(f"client binary {path} not found; build it or set QUIZORA_BIN")
    return path


def sanitized_client() -> bool:
    """Whether the client is a sanitized build (QUIZORA_SANITIZE)."""
    with open(client_binary(), "rb") as f:
        return b"__asan_init" in f.read()


def with_asan_options(extra: str) -> dict:
    """The client's environment change that adds `extra` to a sanitized run's ASAN_OPTIONS
    (none when the run sets no options: an ordinary build, or a developer's own run)."""
    options = os.environ.get("ASAN_OPTIONS")
    return {"ASAN_OPTIONS": f"{options}:{extra}"} if options is not None else {}


# The invoke key as the transport script holds it (see invoke_key_of).
_KEY_IN_SCRIPT = re.compile(rb"\? JSON\.parse\('\"([!-~]{20})\"'\) : null;")


def invoke_key_of(pid: int) -> str:
    """The invoke key of the running client `pid`, read out of its memory, where the transport
    script it injects holds it: what a page could use after a leak, which no page script can
    bring about. Needs the rights of a debugger over the client (its parent has them)."""
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            named = len(fields) > 5 and not fields[5].startswith("[heap")
            # The heap and anonymous memory; not files, nor a sanitizer's vast shadow.
            if not fields[1].startswith("rw") or named or end - start > 1 << 30:
                continue
            try:
                mem.seek(start)
                found = _KEY_IN_SCRIPT.search(mem.read(end - start))
            except OSError:
                continue
            if found:
                return found.group(1).decode()
    raise HarnessError(f"no invoke key in the memory of pid {pid}")


# Makes the bridge's HTTP path fail from the moment blockIpc() is called, as a page's own content
# policy would: the transport then falls back to the message path. blockedIpc lists, in order,
# the commands whose ipc fetch the policy refused since.
BLOCK_IPC_JS = """
const blockedIpc = [];
document.addEventListener('securitypolicyviolation', (e) => {
  if (e.blockedURI.startsWith('ipc:')) {
    blockedIpc.push(decodeURIComponent(e.blockedURI.slice('ipc://localhost/'.length)));
  }
});
function blockIpc() {
  const policy = document.createElement('meta');
  policy.httpEquiv = 'Content-Security-Policy';
  policy.content = "connect-src 'self'";
  document.head.appendChild(policy);
}
"""

# leakedKey() gives the running client's invoke key, as if it had leaked (invoke_key_of).
LEAKED_KEY_JS = """
async function leakedKey() {
  return (await fetch('/leaked-key')).text();
}
"""


class WaylandWindow(str):
    """The id of a Wayland top-level window ("pid:surface"), which no X tool knows."""


class Client:
    """One run of the client binary."""

    def __init__(self, proc: subprocess.Popen, stdout: Path, stderr: Path,
):
        self.proc = proc
        self.pid = proc.pid
        self.stdout_path = stdout
        self.stderr_path = stderr

    @property
    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace")

    @property
    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")

    def running(self) -> bool:
        return self.proc.poll() is None

    def wait_exit(self, timeout: float = TIMEOUT) -> int:
        """Waits for the process to end and returns its exit status (negative: killed by that
        signal)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise HarnessError(f"client (pid {self.pid}) still running after {timeout:g}s") from e

    def descendants(self) -> list[int]:
        return descendants_of(self.pid)

    def web_processes(self, name: str = "WebKitWebProcess") -> list[int]:
        """The engine's helper processes below the client whose program is `name`
        (WebKitWebProcess, WebKitNetworkProcess)."""
        found = []
        for pid in self.descendants():
            args = cmdline_of(pid)
            st = proc_stat(pid)
            if (args and os.path.basename(args[0]) == name) or (st and name.startswith(st[0])):
                found.append(pid)
        return found


def make_recorder(path: Path, records: Path) -> Path:
    """Writes a RECORDER program at `path` that records its runs in `records`."""
    path.parent.mkdir(parents=True, exist_ok=True)
    records.mkdir(parents=True, exist_ok=True)
    path.write_text(RECORDER.format(dir=records))
    path.chmod(0o755)
    return path


def recorded_runs(records: Path) -> list[dict]:
    """The runs a RECORDER noted, oldest first: args, env, stdin, and the pid, parent pid and
    session of the program ("stat") and of the process that started it ("parent")."""
    runs = []
    for d in sorted(p for p in records.iterdir() if not p.name.endswith(".tmp")):
        run_ = {"args": (d / "args").read_text().splitlines(),
                "env": dict(line.split("=", 1) for line in (d / "env").read_text().splitlines()
                            if "=" in line),
                "stdin": (d / "stdin").read_text().strip()}
        for key in ("stat", "parent"):
            text = (d / key).read_text() if (d / key).exists() else ""
            if text:
                fields = text[text.rindex(")") + 2:].split()
                run_[key] = {"pid": int(text.split()[0]), "ppid": int(fields[1]),
                             "session": int(fields[3])}
        runs.append(run_)
    return runs


def wait_runs(records: Path, count: int = 1) -> list[dict]:
    def enough():
        runs = recorded_runs(records)
        return runs if len(runs) >= count else None
    return wait_for(enough, what=f"{count} recorded run(s) in {records}")


def _sweep_stale_roots() -> None:
    """Removes the temporary trees of earlier sessions of this user whose harness was killed
    before it could clean up (each tree names its harness in the file "owner")."""
    for root in Path(tempfile.gettempdir()).glob("quizora-e2e-*"):
        try:
            if not root.is_dir() or root.is_symlink() or root.stat().st_uid != os.getuid():
                continue
            pid, start = (root / "owner").read_text().split()
        except (OSError, ValueError):
            continue
        if _start_time(int(pid)) != start:
            shutil.rmtree(root, ignore_errors=True)


def _start_time(pid: int) -> str:
    try:
        data = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return ""
    return data[data.rindex(")") + 2:].split()[19]


def can_mount() -> bool:
    """Whether this process can make mount namespaces and mount in them."""
    return os.geteuid() == 0 and shutil.which("unshare") is not None


class JournalCatcher:
    """A stand-in for the system journal: a datagram socket that the client, started through
    `script` in a mount namespace of its own, finds at /run/systemd/journal/socket. Only that
    client sees it; the machine's /run is untouched. `records`: each record's fields as the
    journal would keep them (MESSAGE, PRIORITY "3" for errors and "4" for warnings, ...)."""

    def __init__(self, root: Path):
        self.dir = root / "journal"
        self.dir.mkdir()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(str(self.dir / "socket"))
        self.sock.settimeout(0.1)
        self.records: list[dict[str, str]] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        self.script = root / "with-journal"
        self.script.write_text(f"""#!/bin/sh
exec unshare -m sh -c 'mount --make-rprivate / &&
  mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/journal &&
  mount --bind "$0" /run/systemd/journal && exec "$@"' "{self.dir}" "{client_binary()}" "$@"
""")
        self.script.chmod(0o755)

    def _read(self):
        while not self._stop.is_set():
            try:
                data = self.sock.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError:
                return
            fields = {}
            for line in data.decode(errors="replace").split("\n"):
                if "=" in line:
                    key, _, value = line.partition("=")
                    fields[key] = value
            self.records.append(fields)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=2)
        self.sock.close()


class Session:
    """A private desktop session for one case. Use as a context manager:

        with Session(routes={"/": page(...)}) as s:
            s.start_client()
            ...
    """

    def __init__(self, routes: dict[str, Response | str] | None = None, name: str = "case",
                 other_routes: dict[str, Response | str] | None = None,
                 bus_services: tuple[str, ...] = DEFAULT_BUS_SERVICES,
                 accessibility: bool = False, journal: bool = False, serving: bool = True):
        """`bus_services`: the installed D-Bus services the session bus can start (by bus
        name; one the machine lacks is left out). A case adds its own by writing .service
        files into `bus_service_dir`. `accessibility`: the session starts its own
        accessibility bus (at-spi-bus-launcher, ended with the session) instead of letting
        the bus start one on demand, for cases that read the accessibility tree. `journal`:
        the clients write their log records to a journal of the session's (`self.journal`, a
        JournalCatcher; the case skips where no mount namespace can be made). `serving`:
        false leaves the test address without a server (a service that is down) until the
        case calls `serve`."""
        self.want_journal = journal
        self.journal: JournalCatcher | None = None
        self.serving = serving
        self.name = name
        self.accessibility = accessibility
        self.bus_services = tuple(n for n in bus_services
                                  if not (accessibility and n == ACCESSIBILITY_BUS))
        _sweep_stale_roots()
        self.root = Path(tempfile.mkdtemp(prefix=f"quizora-e2e-{name}-"))
        self.root.chmod(0o700)
        (self.root / "owner").write_text(f"{os.getpid()} {_start_time(os.getpid())}\n")
        self.home = self.root / "home"
        self.data_home = self.home / ".local" / "share"
        self.config_home = self.home / ".config"
        self.cache_home = self.home / ".cache"
        self.runtime_dir = self.root / "runtime"
        self.logs = self.root / "logs"
        self.bus_service_dir = self.root / "dbus" / "services"
        # What the session's browser (the http/https handler) was started with.
        self.browser_runs = self.root / "browser-runs"
        for d in (self.home, self.data_home, self.config_home, self.cache_home,
                  self.runtime_dir, self.logs):
            d.mkdir(parents=True, exist_ok=True)
            d.chmod(0o700)
        self.server = TestServer(routes or {}, self.logs / "server.log")
        # Pages of another origin (OTHER_URL); what they report joins the same queue.
        self.other_server = None
        if other_routes is not None:
            self.other_server = TestServer(other_routes, self.logs / "server.log", OTHER_PORT,
                                           self.server.reports)
        for server in (self.server, self.other_server):
            if server is not None:
                server.key_source = lambda: invoke_key_of(self.client.pid)
        self.display = ""
        self.wayland_display = ""
        self.bus_address = ""
        self.clients: list[Client] = []
        self._procs: list[tuple[str, subprocess.Popen]] = []
        self._log_files: list[Path] = [self.logs / "server.log"]
        self._port_lock = PortLock(PORT) if _PORT_CLAIM is None else None

    # Environment of the tools and of the client: only what a desktop session provides.
    def base_env(self) -> dict[str, str]:
        user = pwd.getpwuid(os.getuid())
        env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": str(self.home),
            "USER": user.pw_name,
            "LOGNAME": user.pw_name,
            "SHELL": "/bin/sh",
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "QUIZORA_TEST_APP_URL": APP_URL,
        }
        # A sanitized build's options (where its reports go, say) reach the client and tools.
        for name in SANITIZER_VARIABLES:
            if name in os.environ:
                env[name] = os.environ[name]
        if WAYLAND:
            # A Wayland desktop: the X display that hosts weston is not the client's.
            if self.wayland_display:
                env["WAYLAND_DISPLAY"] = self.wayland_display
            env["GDK_BACKEND"] = "wayland"
        elif self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def tool_env(self) -> dict[str, str]:
        """The environment of the X tools: the client's, plus the X display in the Wayland lane
        (the one weston runs in, whose pointer and keyboard are weston's seat)."""
        env = self.base_env()
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def need(self, feature: str, what: str) -> None:
        """Skips the case (unittest.SkipTest) when the run's lane lacks `feature` (see
        LANE_FEATURES), naming `what` the case wanted to do with it."""
        if feature not in LANE_FEATURES[LANE]:
            raise unittest.SkipTest(f"{what}: not possible in the {LANE} lane (no {feature})")

    def _spawn(self, name: str, args: list[str], pass_fds: tuple[int, ...] = (),
               env: dict[str, str] | None = None) -> subprocess.Popen:
        log = self.logs / f"{name}.log"
        self._log_files.append(log)
        with open(log, "ab") as out:
            proc = subprocess.Popen(DIE_WITH_HARNESS + args, env=env or self.base_env(),
                                    stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, cwd=self.home,
                                    pass_fds=pass_fds, start_new_session=True)
        self._procs.append((name, proc))
        return proc

    def start_portal(self, name: str, portal: str) -> tuple[Path, Path]:
        """Starts a stand-in desktop portal made of `portal` (see PORTAL_BEFORE) and waits until
        it owns its name. Returns its record file and its switch file (not there yet)."""
        script = self.root / f"{name}.py"
        record, switch = self.root / f"{name}.calls", self.root / f"{name}.switch"
        script.write_text(PORTAL_BEFORE + portal + PORTAL_AFTER)
        self._spawn(name, ["/usr/bin/python3", str(script), str(record), str(switch)])
        wait_for(lambda: record.exists() and "ready" in record.read_text(),
                 what="the stand-in portal")
        return record, switch

    def _read_fd_line(self, fd: int, proc: subprocess.Popen, what: str,
                      timeout: float = START_TIMEOUT) -> str:
        deadline = time.monotonic() + timeout
        data = b""
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0:
                raise HarnessError(f"timed out waiting for {what}")
            ready, _, _ = select.select([fd], [], [], min(left, 0.2))
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    break
                data += chunk
            elif proc.poll() is not None:
                raise HarnessError(f"{what}: process ended with {proc.returncode}")
        if not data.strip():
            raise HarnessError(f"{what}: nothing received")
        return data.decode().strip().splitlines()[0]

    def _start_xvfb(self) -> None:
        read_fd, write_fd = os.pipe()
        try:
            proc = self._spawn("xvfb", [
                "Xvfb", "-displayfd", str(write_fd),
                "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,), env=self.tool_env())
            os.close(write_fd)
            write_fd = -1
            number = self._read_fd_line(read_fd, proc, "the Xvfb display number")
        finally:
            if write_fd >= 0:
                os.close(write_fd)
            os.close(read_fd)
        self.display = f":{int(number)}"
        env = self.tool_env()
        wait_for(lambda: run(["xdpyinfo"], env, check=False) != "", START_TIMEOUT,
                 f"X display {self.display} to answer")

    def _set_up_desktop(self) -> None:
        """The desktop's choices for the case, the same on every machine: its browser (the
        user's default for http and https) and the services its session bus can start."""
        browser = make_recorder(self.root / "desktop" / "browser", self.browser_runs)
        applications = self.data_home / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / BROWSER_ENTRY).write_text(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
            "NoDisplay=true\n")
        (self.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n"
            f"x-scheme-handler/http={BROWSER_ENTRY}\nx-scheme-handler/https={BROWSER_ENTRY}\n")

        self.bus_service_dir.mkdir(parents=True)
        for name in self.bus_services:
            for folder in SYSTEM_SERVICE_DIRS:
                if (folder / f"{name}.service").is_file():
                    shutil.copy(folder / f"{name}.service", self.bus_service_dir)
                    break
        (self.root / "dbus" / "session.conf").write_text(BUS_CONFIG.format(
            socket=self.runtime_dir / "bus", services=self.bus_service_dir))

    def _start_bus(self) -> None:
        read_fd, write_fd = os.pipe()
        try:
            proc = self._spawn("dbus", [
                "dbus-daemon", f"--config-file={self.root / 'dbus' / 'session.conf'}",
                "--nofork", "--nopidfile", "--nosyslog",
                f"--print-address={write_fd}"], pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = -1
            self.bus_address = self._read_fd_line(read_fd, proc, "the session bus address")
        finally:
            if write_fd >= 0:
                os.close(write_fd)
            os.close(read_fd)

    def _start_accessibility_bus(self) -> None:
        """at-spi-bus-launcher on the session bus, started now rather than on the first
        request, so that it is this session's process (its accessibility bus and registry
        are in its process group) and answers before the client asks; and the registry on
        it started too, which the client's accessibility bridge would otherwise start on its
        first call and wait for with its main thread on a loaded machine."""
        self._spawn("at-spi-bus-launcher", [AT_SPI_BUS_LAUNCHER, "--launch-immediately",
                                            "--a11y=1"])
        env = self.base_env()

        def address():
            out = run(["gdbus", "call", "--session", "--dest", ACCESSIBILITY_BUS,
                       "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                      env, check=False).strip()
            m = re.match(r"^\('(.*)',\)$", out)
            return m.group(1) if m else None
        bus = wait_for(address, START_TIMEOUT, "the accessibility bus to answer")

        def registry():
            return run(["gdbus", "call", "--address", bus, "--dest", "org.a11y.atspi.Registry",
                        "--object-path", "/org/a11y/atspi/registry",
                        "--method", "org.freedesktop.DBus.Peer.Ping"], env, check=False) != ""
        wait_for(registry, START_TIMEOUT, "the accessibility registry to answer")

    def accessibility_tree(self, application: str, timeout: float = 30.0) -> dict:
        """The accessibility tree of the running application named `application`, as the
        desktop's screen reader sees it: nested {"role", "name", "description", "states",
        "children"} (role names as AT-SPI spells them: "frame", "heading", "push button",
        "entry")."""
        out = run(["/usr/bin/python3", "-c", ACCESSIBILITY_DUMP, application], self.base_env(),
                  timeout=timeout)
        return json.loads(out)

    def accessibility_action(self, application: str, role: str, name: str,
                             timeout: float = 30.0) -> None:
        """Runs the first action (a button's "click") of the first showing node of `role` and
        `name` in the application's accessibility tree, as a screen reader's user does."""
        out = run(["/usr/bin/python3", "-c", ACCESSIBILITY_ACTION, application, role, name],
                  self.base_env(), timeout=timeout)
        if out.strip() != "done":
            raise HarnessError(f"no {role} {name!r} to act on in {application}: {out.strip()}")

    def _start_weston(self) -> None:
        """weston with its desktop shell: on its X11 backend in the session's Xvfb (lane
        wayland), or headless. --debug lets weston-debug read the scene graph and the
        screenshooter work; idle time 0, or weston stops drawing after a while."""
        config = self.root / "weston.ini"
        config.write_text("[core]\nidle-time=0\n\n[shell]\npanel-position=none\n"
                          "locking=false\n")
        backend = ["--backend=headless-backend.so"] if LANE == "wayland-headless" else [
            "--backend=x11-backend.so"]
        proc = self._spawn("weston", [
            "weston", f"--config={config}", "--socket=wayland-e2e", *backend,
            f"--width={SCREEN[0]}", f"--height={SCREEN[1]}", "--use-pixman", "--idle-time=0",
            "--debug"], env=self.tool_env())
        self.wayland_display = "wayland-e2e"

        def shell_up():
            if proc.poll() is not None:
                raise GaveUp(f"weston ended with {proc.returncode}")
            return "background for output" in self.scene_graph()
        wait_for(shell_up, START_TIMEOUT, "weston's desktop shell")
        if LANE == "wayland":
            self._align_pointers()

    def _align_pointers(self) -> None:
        """Makes weston's pointer stand where the X pointer is. weston's X11 backend moves its
        pointer by the X pointer's motion over its window, kept inside the screen: once its
        window has the X pointer, a move to the far corner and back to (0, 0) leaves weston's
        at (0, 0) wherever it was, and from there on it follows the X pointer exactly. The
        click (on the background, before any client is up) lets its input start."""
        corner = (str(SCREEN[0] - 1), str(SCREEN[1] - 1))
        env = self.tool_env()
        root = re.search(r"Window id: (0x[0-9a-f]+)", run(["xwininfo", "-root"], env)).group(1)

        def over_weston():
            run(["xdotool", "mousemove", "0", "0"], env)
            run(["xdotool", "mousemove", *corner], env)
            where = run(["xdotool", "getmouselocation", "--shell"], env)
            fields = dict(line.split("=", 1) for line in where.split())
            return int(fields.get("WINDOW", "0")) not in (0, int(root, 16))
        wait_for(over_weston, START_TIMEOUT, "weston's window under the X pointer")
        for args in (("click", "1"), ("mousemove", "0", "0"), ("mousemove", *corner),
                     ("mousemove", "0", "0")):
            run(["xdotool", *args], env)
            time.sleep(0.05)

    def scene_graph(self) -> str:
        """weston's description of what it shows (weston-debug's scene-graph stream)."""
        return run(["weston-debug", "scene-graph"], self.base_env(), check=False)

    def _wayland_windows(self) -> list[tuple["WaylandWindow", str, list[str]]]:
        """The shown top-level windows of weston's scene graph, front first: (id, title, the
        view's description lines)."""
        found, seen = [], set()
        for block in re.split(r"\n(?=\s*View \d+ )", self.scene_graph()):
            m = re.match(r"\s*View \d+ \(role xdg_toplevel, PID (\d+), surface ID (\d+), "
                         r"(?:top-level|transient) window(?: '(.*)')?(?: of [^,]*)?, 0x", block)
            if m and (m.group(1), m.group(2)) not in seen:
                seen.add((m.group(1), m.group(2)))
                found.append((WaylandWindow(f"{m.group(1)}:{m.group(2)}"), m.group(3) or "",
                              block.splitlines()))
        return found

    def window_box(self, window: str) -> tuple[int, int, int, int]:
        """(x, y, width, height) of the window with its decorations, as the user sees it: the
        window manager's frame on X11; on Wayland the window's opaque area, which leaves out
        the shadow GTK draws around its own title bar."""
        if not isinstance(window, WaylandWindow):
            x, y, w, h = self.geometry(window)
            out = self.x("xprop", "-id", window, "_NET_FRAME_EXTENTS")
            m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", out)
            left, right, top, bottom = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
            return x - left, y - top, w + left + right, h + top + bottom
        for found, _, lines in self._wayland_windows():
            if found != window:
                continue
            text = "\n".join(lines)
            m = (re.search(r"\[opaque: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)\]", text)
                 or ("[fully opaque]" in text and
                     re.search(r"position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)", text)))
            if not m:
                raise HarnessError(f"window {window} shows nothing opaque yet: {text}")
            x0, y0, x1, y1 = (int(v) for v in m.groups())
            return x0, y0, x1 - x0, y1 - y0
        raise HarnessError(f"no window {window} in weston's scene graph")

    def _start_wm(self) -> None:
        proc = self._spawn("openbox", ["openbox", "--sm-disable"], env=self.tool_env())
        env = self.tool_env()

        def managed():
            if proc.poll() is not None:
                raise HarnessError(f"openbox ended with {proc.returncode}")
            return "Openbox" in run(["wmctrl", "-m"], env, check=False)
        wait_for(managed, START_TIMEOUT, "openbox to manage the display")

    def __enter__(self) -> "Session":
        _become_subreaper()
        _terminate_on_sigterm()
        try:
            if self._port_lock:
                self._port_lock.acquire()
            if self.want_journal:
                if not can_mount():
                    raise unittest.SkipTest("the journal's stand-in needs root for a private "
                                            "mount namespace")
                self.journal = JournalCatcher(self.root)
            self._set_up_desktop()
            if LANE != "wayland-headless":
                self._start_xvfb()
            self._start_bus()
            if self.accessibility:
                self._start_accessibility_bus()
            if WAYLAND:
                self._start_weston()
            else:
                self._start_wm()
            if self.serving:
                self.server.start()
            if self.other_server:
                self.other_server.start()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def serve(self, cert: Path = CERT, key: Path = KEY) -> None:
        """Starts the server of a session made with `serving=False`, with the certificate
        `cert` and its `key` (the one the test build trusts, unless given)."""
        if self.serving:
            raise HarnessError("the session's server is running already")
        self.server.start(cert, key)
        self.serving = True

    def untrusted_certificate(self) -> tuple[Path, Path]:
        """A certificate for the test address that the client does not trust (a fresh
        self-signed one, made in the session's directory), and its key."""
        cert, key = self.root / "untrusted.pem", self.root / "untrusted.key"
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", f"/CN={HOST}", "-addext", f"subjectAltName=IP:{HOST}",
             "-keyout", str(key), "-out", str(cert)], self.base_env(), timeout=60)
        return cert, key

    def __exit__(self, exc_type, exc, tb) -> None:
        self.close(failed=exc_type is not None and not issubclass(exc_type, unittest.SkipTest))

    # --- the client --------------------------------------------------------------------

    def start_client(self, env: dict[str, str | None] | None = None,
                     args: list[str] = ()) -> Client:
        """Starts the client binary with the session's environment plus `env` (a value of None
        removes the variable). Its stdout and stderr go to files of their own; with the
        session's journal, it starts where it finds that journal."""
        binary = self.journal.script if self.journal else client_binary()
        full_env = self.base_env()
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        n = len(self.clients) + 1
        out, err = self.logs / f"client{n}.stdout", self.logs / f"client{n}.stderr"
        self._log_files += [out, err]
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = subprocess.Popen(DIE_WITH_HARNESS + [str(binary), *args], env=full_env,
                                    stdin=subprocess.DEVNULL,
                                    stdout=o, stderr=e, cwd=self.home, start_new_session=True)
        self._procs.append((f"client{n}", proc))
        client = Client(proc, out, err)
        self.clients.append(client)
        return client

    def check_client_running(self, context: str = "") -> None:
        """Raises GaveUp when the latest client has ended."""
        if self.clients and not self.client.running():
            raise GaveUp(f"client ended with status {self.client.proc.returncode} {context}")

    @property
    def client(self) -> Client:
        if not self.clients:
            raise HarnessError("no client started")
        return self.clients[-1]

    # --- reports and requests from the page ----------------------------------------------

    def wait_report(self, timeout: float = TIMEOUT,
                    match: Callable[[Any], bool] | None = None) -> Any:
        """The next value the page POSTed to /report (the next one `match` accepts)."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise HarnessError(f"timed out after {timeout:g}s waiting for a report "
                                   "from the page")
            try:
                value = self.server.reports.get(timeout=min(left, 0.2))
            except queue.Empty:
                self.check_client_running("before the page reported")
                continue
            if match is None or match(value):
                return value

    def wait_request(self, path: str, count: int = 1, method: str = "GET",
                     timeout: float = TIMEOUT) -> Request:
        """Waits until the page or the client has requested `path` `count` times; returns the
        last of those requests."""
        def arrived():
            found = self.server.requests_for(path, method)
            if len(found) >= count:
                return found[count - 1]
            self.check_client_running(f"before request #{count} of {method} {path}")
            return None
        return wait_for(arrived, timeout, f"request #{count} of {method} {path}")

    # --- windows and the screen ------------------------------------------------------------

    def x(self, *args: str, check: bool = True) -> str:
        """Runs an X tool on the session's display. In the Wayland lane that display is the
        one weston runs in: tools on its root (the pointer, the keyboard, screenshots) reach
        the client through weston, a tool aimed at one of the client's windows skips the
        case, as does any X tool in the headless lane."""
        if any(isinstance(a, WaylandWindow) for a in args):
            self.need("x11", f"{args[0]} {args[1]} on a window of the client")
        if not self.display:
            self.need("input", f"{' '.join(args[:2])}")
        if WAYLAND and args[:2] == ("xdotool", "mousemove"):
            # There a move with --sync waits forever, and a click right after a move may reach
            # weston before its pointer went there: the move alone, a moment for weston to
            # follow, then the rest of the chain.
            move = [a for a in args[2:] if a != "--sync"]
            out = run(["xdotool", "mousemove", *move[:2]], self.tool_env(), check=check)
            time.sleep(0.15)
            if move[2:]:
                out += run(["xdotool", *move[2:]], self.tool_env(), check=check)
            return out
        return run(list(args), self.tool_env(), check=check)

    def find_windows(self, name: str = WINDOW_NAME) -> list[str]:
        """The ids of the shown top-level windows titled `name`."""
        if WAYLAND:
            return [w for w, title, _ in self._wayland_windows() if title == name]
        out = self.x("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$",
                     check=False)
        return out.split()

    def wait_window(self, name: str = WINDOW_NAME, timeout: float = START_TIMEOUT) -> str:
        """Waits until a visible top-level window named `name` exists; returns its id."""
        def found():
            self.check_client_running("before its window appeared")
            wins = self.find_windows(name)
            return wins[0] if wins else None
        return wait_for(found, timeout, f"a window named {name!r}")

    def geometry(self, window: str) -> tuple[int, int, int, int]:
        """(x, y, width, height) of a window's own area, without the window manager's frame,
        x and y relative to the screen. On Wayland: the window's opaque area less GTK's title
        bar above the web view (CSD_TITLE_BAR)."""
        if isinstance(window, WaylandWindow):
            x, y, w, h = self.window_box(window)
            return x, y + CSD_TITLE_BAR, w, h - CSD_TITLE_BAR
        out = self.x("xwininfo", "-id", window)

        def field(label: str) -> int:
            m = re.search(rf"^\s*{label}:\s*(-?\d+)", out, re.M)
            if not m:
                raise HarnessError(f"xwininfo printed no {label!r}: {out}")
            return int(m.group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def size(self, window: str) -> tuple[int, int]:
        return self.geometry(window)[2:]

    def resize(self, window: str, width: int, height: int) -> None:
        self.x("xdotool", "windowsize", window, str(width), str(height))

    def size_hints(self, window: str) -> str:
        return self.x("xprop", "-id", window, "WM_NORMAL_HINTS")

    def title(self, window: str) -> dict[str, str]:
        """The window's titles: {"_NET_WM_NAME": ..., "WM_NAME": ...} (absent when unset)."""
        out = self.x("xprop", "-id", window, "_NET_WM_NAME", "WM_NAME")
        titles = {}
        for line in out.splitlines():
            m = re.match(r'^(_NET_WM_NAME|WM_NAME)\([^)]*\) = "(.*)"$', line)
            if m:
                titles[m.group(1)] = json.loads(f'"{m.group(2)}"')
        return titles

    def window_title(self, window: str) -> str:
        """The title the window shows: _NET_WM_NAME on X11, the toplevel's title on Wayland."""
        if isinstance(window, WaylandWindow):
            return self._wayland_window(window)[0]
        return self.title(window).get("_NET_WM_NAME", "")

    def app_id(self, window: "WaylandWindow") -> str:
        """The application id a Wayland window gave the compositor ("" when it gave none)."""
        m = re.search(r"' of ([^,]*), 0x", self._wayland_window(window)[1][0])
        return m.group(1) if m else ""

    def _wayland_window(self, window: "WaylandWindow") -> tuple[str, list[str]]:
        for found, title, lines in self._wayland_windows():
            if found == window:
                return title, lines
        raise HarnessError(f"no window {window} in weston's scene graph")

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        """The colour shown on the screen at (x, y), as (r, g, b), from a screenshot of the
        root window (ImageMagick's import; Debian's, not whatever is first on PATH)."""
        self.need("screen", "a screenshot")
        args = ["/usr/bin/import", "-window", "root", "-crop", f"1x1+{x}+{y}", "+repage",
                "-depth", "8", "rgb:-"]
        try:
            data = subprocess.run(args, env=self.tool_env(), capture_output=True, timeout=10,
                                  check=True, stdin=subprocess.DEVNULL).stdout
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            raise HarnessError(f"screenshot failed: {e}") from e
        if len(data) != 3:
            raise HarnessError(f"screenshot of pixel {x},{y} gave {len(data)} bytes")
        return data[0], data[1], data[2]

    def window_centre_pixel(self, window: str) -> tuple[int, int, int]:
        x, y, w, h = self.geometry(window)
        return self.pixel(x + w // 2, y + h // 2)

    def front_window(self) -> str | None:
        """The id of the top-level window in front of the others (Wayland lanes)."""
        windows = self._wayland_windows()
        return windows[0][0] if windows else None

    def activate(self, window: str) -> None:
        """Gives the window the keyboard focus: the window manager's activation on X11, a
        click on its title bar on Wayland (where nothing else may move the focus)."""
        if not isinstance(window, WaylandWindow):
            self.x("xdotool", "windowactivate", "--sync", window)
            return
        self.need("input", "a click to focus a window")
        self.x("xdotool", "mousemove", *map(str, self._visible_point(window)), "click", "1")

    def _visible_point(self, window: "WaylandWindow") -> tuple[int, int]:
        """A point of the window that no window in front of it covers: the middle of its
        title bar if free, else the first free one of a grid over the window (weston places
        windows itself, so they may overlap)."""
        above = []
        for found, _, _ in self._wayland_windows():
            if found == window:
                break
            above.append(self.window_box(found))
        else:
            raise HarnessError(f"no window {window} in weston's scene graph")
        x, y, w, h = self.window_box(window)
        # Clear of GTK's resize border around the windows in front, too.
        margin = 12

        def free(px: int, py: int) -> bool:
            return not any(ax - margin <= px < ax + aw + margin
                           and ay - margin <= py < ay + ah + margin for ax, ay, aw, ah in above)
        candidates = [(x + w // 2, y + CSD_TITLE_BAR // 2)] + [
            (px, py) for py in range(y + 5, y + h - 4, 10) for px in range(x + 5, x + w - 4, 10)]
        for point in candidates:
            if free(*point):
                return point
        raise HarnessError(f"window {window} is covered by the windows in front of it")

    def close_window(self, name: str = WINDOW_NAME) -> None:
        """Asks the window manager to close the window, as the title bar's close button does;
        on Wayland, clicks that button of GTK's own title bar."""
        if not WAYLAND:
            self.x("wmctrl", "-c", name)
            return
        self.need("input", "a click on the close button")
        windows = self.find_windows(name)
        if not windows:
            raise HarnessError(f"no window named {name!r} to close")
        x, y, w, _ = self.window_box(windows[0])
        self.x("xdotool", "mousemove", str(x + w - CSD_TITLE_BAR // 2),
               str(y + CSD_TITLE_BAR // 2), "click", "1")

    # --- clean-up -------------------------------------------------------------------------

    def close(self, failed: bool = False) -> None:
        # Clients first (their group includes the engine's helpers), then the desktop.
        for name, proc in reversed(self._procs):
            try:
                _stop_process(proc)
            except Exception as e:  # noqa: BLE001 - clean up the rest regardless
                print(f"[harness] could not stop {name} (pid {proc.pid}): {e}", file=sys.stderr)
        self._reap_orphans()
        self.server.stop()
        if self.other_server:
            self.other_server.stop()
        if self._port_lock:
            self._port_lock.release()
        if self.journal:
            self.journal.close()
        if failed or os.environ.get("QUIZORA_E2E_LOGS"):
            self.dump_logs()
        if os.environ.get("QUIZORA_E2E_KEEP"):
            print(f"[harness] kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def _reap_orphans(self) -> None:
        """Ends descendants that outlived their parents and were adopted by this process
        (we are their subreaper, so all of them were started by this session)."""
        me = os.getpid()
        for sig in (signal.SIGTERM, signal.SIGKILL):
            orphans = [p for p in children_of(me) if _alive(p)
                       and p not in {proc.pid for _, proc in self._procs}]
            for p in orphans:
                try:
                    os.kill(p, sig)
                except ProcessLookupError:
                    pass
            if orphans and sig == signal.SIGTERM:
                try:
                    wait_for(lambda: not any(_alive(p) for p in orphans), 2.0, "orphans to end")
                except HarnessError:
                    pass
        known = {proc.pid for _, proc in self._procs}
        for p in children_of(me):
            if p not in known:
                try:
                    os.waitpid(p, os.WNOHANG)
                except ChildProcessError:
                    pass

    def dump_logs(self) -> None:
        print(f"\n[harness] ===== logs of session {self.name} ({self.root}) =====",
              file=sys.stderr)
        for path in self._log_files:
            try:
                text = path.read_text(errors="replace")
            except OSError:
                continue
            print(f"[harness] ----- {path.name} ({len(text)} chars) -----", file=sys.stderr)
            if text:
                print(text[-20000:].rstrip(), file=sys.stderr)
        print("[harness] ===== end of logs =====", file=sys.stderr)


# --- pages ----------------------------------------------------------------------------------

# call(cmd, args, options): the bridge's invoke with its outcome as {ok: value} or {error: value},
# for pages that check answers and refusals alike. Not part of page(): add it where it is used.
CALL_JS = """
async function call(cmd, args, options) {
  try {
    return {ok: await window.__KITE_INTERNALS__.invoke(cmd, args, options)};
  } catch (e) {
    return {error: e};
  }
}
"""

# Reports go one after the other, so that the server gets them in the page's order (requests
# in flight together may reach it in any order).
REPORT_JS = """
let __reports = Promise.resolve();
function report(value) {
  const body = JSON.stringify(value);
  __reports = __reports.catch(() => {}).then(() => fetch('/report', {
    method: 'POST', body, headers: {'Content-Type': 'text/plain'}}));
  return __reports;
}
"""


def page(script: str = "", title: str = "Quizora test page", style: str = "",
         body: str = "") -> str:
    """An HTML page whose script can call report(value) to POST JSON to /report."""
    return f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title>
<style>{style}</style>
<script>{REPORT_JS}</script></head>
<body>{body}<script>
{script}
</script></body></html>
"""


# --- running --------------------------------------------------------------------------------

def _case_ids(suite: unittest.TestSuite) -> list[str]:
    ids = []
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            ids += _case_ids(test)
        else:
            ids.append(test.id().split(".", 1)[1])  # drop the module name: Class.method
    return ids


# The exit status of a case file whose cases were all skipped (CTest's SKIP_RETURN_CODE).
SKIPPED = 77


def main() -> None:
    """Entry point of a case file: `--list` prints its cases one a line (CTest registers
    them); otherwise runs the named cases (all by default) with unittest."""
    module = sys.modules["__main__"]
    if sys.argv[1:] == ["--list"]:
        suite = unittest.defaultTestLoader.loadTestsFromModule(module)
        print("\n".join(_case_ids(suite)))
        return
    result = unittest.main(module=module, verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # Every case skipped: CTest reports the test as skipped rather than passed.
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED)
