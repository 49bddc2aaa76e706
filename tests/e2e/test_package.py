#!/usr/bin/python3
"""End-to-end case of the Debian package: the build under test is packaged the way
scripts/package packages a shipped build (CPack in its build folder), installed with apt,
started from the desktop through its launcher entry, and removed again.

Installing needs root (or sudo without a password); the case is skipped otherwise, and also when
a quizora package is already installed (it is the machine owner's, not the case's to replace).
The package is always removed before the case ends, also when it fails.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from harness import REPO, HarnessError, Session, page, wait_for

APP_ID = "com.quizora.quizora"
ENTRY = Path("/usr/share/applications") / f"{APP_ID}.desktop"
INSTALLED_BIN = Path("/usr/bin/quizora")

PAGE = page("""
(async () => {
  async function call(cmd) {
    try {
      return {ok: await __KITE_INTERNALS__.invoke(cmd, {})};
    } catch (e) {
      return {error: String(e)};
    }
  }
  report({bundle: await call('plugin:app|bundle_type'),
          link: await call('plugin:deep-link|get_current'),
          name: await call('plugin:app|name')});
})();
""", title="Quizora")

# What the desktop knows of the installed client, asked through GIO and GTK as a desktop's menu
# and link handling ask (run with the session's display and environment).
DESKTOP_QUERY = f"""
import json, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk
app = Gio.DesktopAppInfo.new("{APP_ID}.desktop")
icon = app.get_icon().to_string() if app and app.get_icon() else None
found = Gtk.IconTheme.get_default().lookup_icon(icon, 48, 0) if icon else None
handler = Gio.AppInfo.get_default_for_uri_scheme("quizora")
print(json.dumps({{
    "listed": any(a.get_id() == "{APP_ID}.desktop" for a in Gio.AppInfo.get_all()),
    "shown": bool(app and app.should_show()),
    "icon": icon,
    "icon_file": found.get_filename() if found else None,
    "handler": handler.get_id() if handler else None,
    "wm_class": app.get_startup_wm_class() if app else None,
}}))
"""


def privileged() -> list[str] | None:
    """The prefix that runs a command as root here, or None when that is not possible."""
    if os.geteuid() == 0:
        return []
    if shutil.which("sudo") and subprocess.run(["sudo", "-n", "true"], capture_output=True,
                                               stdin=subprocess.DEVNULL).returncode == 0:
        return ["sudo", "-n"]
    return None


def package_status() -> str:
    out = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "quizora"],
                         capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return out.stdout.strip() if out.returncode == 0 else "not-installed"


def run_checked(args: list[str], timeout: float, env: dict[str, str] | None = None) -> str:
    proc = subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env,
                          stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        raise HarnessError(f"{' '.join(args)} failed ({proc.returncode}):\n"
                           f"{proc.stdout[-4000:]}\n{proc.stderr[-4000:]}")
    return proc.stdout


def launch(args: list[str], env: dict[str, str], log: Path, timeout: float = 30) -> None:
    """Runs a launcher such as xdg-open. Its output goes to a file: what it starts inherits it
    and outlives it, so a pipe would stay open."""
    with open(log, "ab") as out:
        status = subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, env=env,
                                timeout=timeout, stdin=subprocess.DEVNULL).returncode
    if status != 0:
        raise HarnessError(f"{' '.join(args)} failed ({status}): {log.read_text()[-4000:]}")


def build_deb(build_dir: Path, work: Path) -> Path:
    """Packages the build in `build_dir` as scripts/package does; returns the .deb."""
    run_checked(["cpack", "--config", str(build_dir / "CPackConfig.cmake"), "-G", "DEB",
                 "-B", str(work)], timeout=60)
    debs = list(work.glob("quizora_*.deb"))
    if len(debs) != 1:
        raise HarnessError(f"cpack made {debs} in {work}")
    return debs[0]


def build_folder(case: unittest.TestCase) -> Path:
    """The CMake build folder of the client under test (skips the case when there is none)."""
    build_dir = harness.client_binary().parent
    if not (build_dir / "CPackConfig.cmake").is_file():
        case.skipTest(f"{build_dir} is not a CMake build folder with packaging rules")
    if not shutil.which("cpack"):
        case.skipTest("cpack is needed to build the package")
    cache = build_dir / "CMakeCache.txt"
    if cache.is_file() and re.search(r"^QUIZORA_SANITIZE:BOOL=(ON|TRUE|1)$", cache.read_text(),
                                     re.M):
        case.skipTest("the package is made from the plain test build, not a sanitized one")
    return build_dir


def png_rgba(path: Path) -> bytes:
    """The pixels of a PNG as straight RGBA bytes, rows from the top (Debian's ImageMagick)."""
    return subprocess.run(["/usr/bin/convert", str(path), "-depth", "8", "rgba:-"],
                          capture_output=True, check=True, timeout=20,
                          stdin=subprocess.DEVNULL).stdout


def window_icon_rgba(s: Session, window: str) -> tuple[int, int, bytes]:
    """The window's _NET_WM_ICON (its first image) as width, height and RGBA bytes."""
    out = s.x("xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON")
    values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[-1])]
    if len(values) < 2:
        raise HarnessError(f"the window has no icon: {out}")
    width, height = values[0], values[1]
    argb = values[2:2 + width * height]
    rgba = bytearray()
    for v in argb:
        rgba += bytes([(v >> 16) & 255, (v >> 8) & 255, v & 255, (v >> 24) & 255])
    return width, height, bytes(rgba)


def installed_client_pids(s: Session) -> list[int]:
    """The installed client's processes of this session (found by program and HOME)."""
    pids = []
    for pid in harness._all_pids():
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if exe == str(INSTALLED_BIN) and harness.environ_of(pid).get("HOME") == str(s.home):
            pids.append(pid)
    return pids


class PackageContentsTest(unittest.TestCase):
    """The package as built, checked without installing it."""
    maxDiff = None

    def test_package_passes_lintian_and_carries_what_it_needs(self):
        build_dir = build_folder(self)
        for tool in ("lintian", "desktop-file-validate", "appstreamcli"):
            if not shutil.which(tool):
                self.fail(f"{tool} is missing (scripts/install-deps package installs it)")
        with tempfile.TemporaryDirectory(prefix="quizora-package-") as work:
            work = Path(work)
            deb = build_deb(build_dir, work)

            # Errors fail; warnings and notes are printed with the case's output.
            lint = subprocess.run(["lintian", "--fail-on", "error", "--info", str(deb)],
                                  capture_output=True, text=True, timeout=120,
                                  stdin=subprocess.DEVNULL)
            print(lint.stdout, lint.stderr)
            self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)

            fields = run_checked(["dpkg-deb", "--field", str(deb), "Package", "Depends"], 10)
            self.assertIn("Package: quizora\n", fields)
            # Computed from the executable's libraries, plus the desktop tools it runs.
            for dependency in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsoup-3.0-0",
                               "libpcre2-8-0", "libc6", "xdg-utils", "desktop-file-utils"):
                self.assertRegex(fields, rf"[ ,]{re.escape(dependency)}\b")
            # No maintainer scripts: the desktop's triggers refresh the menu and icon caches.
            names = run_checked(["sh", "-c", f"dpkg-deb --ctrl-tarfile '{deb}' | tar -t"], 10)
            self.assertEqual(sorted(n.lstrip("./") for n in names.split() if n != "./"),
                             ["control", "md5sums"])

            root = work / "root"
            run_checked(["dpkg-deb", "--extract", str(deb), str(root)], 30)
            run_checked(["desktop-file-validate",
                         str(root / "usr/share/applications" / f"{APP_ID}.desktop")], 10)
            run_checked(["appstreamcli", "validate", "--no-net",
                         str(root / "usr/share/metainfo" / f"{APP_ID}.metainfo.xml")], 30)
            # The packaged executable is stamped; the build's own keeps its stamp.
            stamps = re.findall(rb"__KITE_BUNDLE_TYPE_VAR_([A-Za-z]{3})",
                                (root / "usr/bin/quizora").read_bytes())
            self.assertEqual(stamps, [b"DEB"])
            built = re.findall(rb"__KITE_BUNDLE_TYPE_VAR_([A-Za-z]{3})",
                               harness.client_binary().read_bytes())
            self.assertEqual(built, [b"APP"])
            for size in (16, 22, 24, 32, 48, 64, 128, 256, 512):
                icon = root / f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
                self.assertTrue(icon.is_file(), icon)
            self.assertEqual(
                (root / f"usr/share/icons/hicolor/32x32/apps/{APP_ID}.png").read_bytes(),
                (REPO / "icons" / "32x32.png").read_bytes())


class PackageInstallTest(unittest.TestCase):
    """The package installed with apt, used from the desktop, and removed."""
    maxDiff = None

    def setUp(self):
        self.build_dir = build_folder(self)
        self.sudo = privileged()
        if self.sudo is None:
            self.skipTest("installing the package needs root or sudo without a password")
        if not shutil.which("apt-get"):
            self.skipTest("apt-get is needed to install the package")
        status = package_status()
        if status != "not-installed":
            self.skipTest(f"a quizora package is already on this machine ({status}); "
                          "it is not this test's to replace")

    def test_installed_client_from_the_desktop_then_removed(self):
        work = Path(tempfile.mkdtemp(prefix="quizora-package-"))
        try:
            # Inside the session, so no other case sees the installed entry (port lock).
            with Session({"/": PAGE}, name="package") as s:
                try:
                    deb = build_deb(self.build_dir, work)
                    files = self.install(deb)
                    self.check_installed_client(s)
                finally:
                    self.remove()
                self.check_removed(s, files)
        finally:
            self.remove()
            shutil.rmtree(work, ignore_errors=True)

    # --- steps ------------------------------------------------------------------------------

    def install(self, deb: Path) -> list[str]:
        """Installs the package with apt (which brings its dependencies); returns its files."""
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        run_checked(self.sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends",
                                 "-o", "DPkg::Lock::Timeout=60", str(deb.absolute())],
                    timeout=60, env=env)
        self.assertEqual(package_status(), "installed")
        listed = run_checked(["dpkg-query", "-L", "quizora"], timeout=10).split("\n")
        return [f for f in listed if f and Path(f).is_file()]

    def check_installed_client(self, s: Session) -> None:
        run_checked(["desktop-file-validate", str(ENTRY)], timeout=10)
        entry = ENTRY.read_text()
        self.assertIn("MimeType=x-scheme-handler/quizora;\n", entry)

        # Before its first start: in the menu, with its icon, and the handler of quizora:// links.
        desktop = json.loads(run_checked(["/usr/bin/python3", "-c", DESKTOP_QUERY], timeout=30,
                                         env=s.base_env()))
        self.assertEqual(desktop["listed"], True)
        self.assertEqual(desktop["shown"], True)
        self.assertEqual(desktop["icon"], APP_ID)
        self.assertEqual(desktop["icon_file"],
                         f"/usr/share/icons/hicolor/48x48/apps/{APP_ID}.png")
        self.assertEqual(desktop["handler"], f"{APP_ID}.desktop")

        # A link opened as a desktop opens it: GIO starts the client from the installed entry.
        env = dict(s.base_env(), XDG_CURRENT_DESKTOP="GNOME")
        launch(["xdg-open", "quizora://join/42"], env, s.logs / "xdg-open.log")
        got = s.wait_report(timeout=30)
        self.assertEqual(got, {"bundle": {"ok": "deb"}, "link": {"ok": ["quizora://join/42"]},
                               "name": {"ok": "Quizora"}})
        pids = installed_client_pids(s)
        self.assertEqual(len(pids), 1, "one installed client in the session")

        # The window is the one the entry describes, and wears the packaged art.
        window = s.wait_window()
        wm_class = s.x("xprop", "-id", window, "WM_CLASS")
        self.assertRegex(wm_class, rf'"{re.escape(desktop["wm_class"])}"$')
        width, height, rgba = window_icon_rgba(s, window)
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(rgba, png_rgba(REPO / "icons" / "32x32.png"))
        self.assertEqual(rgba, png_rgba(Path(f"/usr/share/icons/hicolor/32x32/apps/{APP_ID}.png")))

        # Closed as a user closes it.
        s.close_window()
        wait_for(lambda: not installed_client_pids(s), timeout=20, what="the client to end")

    def remove(self) -> None:
        if package_status() != "not-installed":
            run_checked(self.sudo + ["dpkg", "-r", "quizora"], timeout=60)

    def check_removed(self, s: Session, files: list[str]) -> None:
        self.assertEqual(package_status(), "not-installed")
        self.assertEqual([f for f in files if os.path.lexists(f)], [])
        self.assertFalse(os.path.lexists("/usr/share/doc/quizora"))
        caches = Path("/usr/share/applications/mimeinfo.cache")
        if caches.exists():
            self.assertNotIn(f"{APP_ID}.desktop", caches.read_text())
        # The user's own data stays: browsing data and the handler entry of the first start.
        self.assertTrue((s.data_home / APP_ID).is_dir())
        self.assertTrue((s.data_home / "applications" / "quizora-handler.desktop").is_file())


if __name__ == "__main__":
    harness.main()
