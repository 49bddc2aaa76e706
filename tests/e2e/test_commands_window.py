#!/usr/bin/python3
"""End-to-end cases of the app, path, window and webview command groups, called by the page in
the real client and checked against what the display server reports (the X server, or weston
in the Wayland lane)."""

import json
import os
import unittest

import harness
from harness import SCREEN, Response, Session, page, wait_for

IDENTIFIER = "com.quizora.quizora"
CODES = ", ".join(str(n) for n in range(1, 24))

# The page runs the calls of /task1, /task2, ... as the driver publishes them and reports each
# batch's outcomes, so that the driver decides when the page looks.
TASKS = page("""
async function outcome(cmd, payload) {
  try {
    return {ok: await __KITE_INTERNALS__.invoke(cmd, payload)};
  } catch (e) {
    return {error: e};
  }
}
(async () => {
  report({ready: true});
  for (let n = 1;; ) {
    const r = await fetch('/task' + n, {cache: 'no-store'});
    if (r.status !== 200) {
      await new Promise((done) => setTimeout(done, 50));
      continue;
    }
    const calls = await r.json();
    const results = [];
    for (const [cmd, payload] of calls) results.push(await outcome(cmd, payload));
    report({task: n, results});
    n += 1;
  }
})();
""")


class Page:
    """The client showing TASKS, driven task by task."""

    def __init__(self, s: Session):
        self.s = s
        self.tasks = 0
        s.start_client()
        self.window = s.wait_window()
        s.wait_report(match=lambda r: r.get("ready"))

    def call(self, *calls):
        """Runs [cmd, payload] pairs in the page; returns each outcome: {"ok": value} or
        {"error": text}."""
        self.tasks += 1
        n = self.tasks
        full = [[c if c.startswith("plugin:") else f"plugin:{c}", p] for c, p in calls]
        self.s.server.routes[f"/task{n}"] = Response(json.dumps(full),
                                                     content_type="application/json")
        return self.s.wait_report(match=lambda r: r.get("task") == n)["results"]

    def ok(self, cmd, payload=None):
        (result,) = self.call([cmd, payload or {}])
        if "error" in result:
            raise AssertionError(f"{cmd} failed: {result['error']}")
        return result["ok"]

    def wm_state(self) -> str:
        return self.s.x("xprop", "-id", self.window, "_NET_WM_STATE")

    def maximized(self) -> bool:
        """Whether the window manager shows the window maximised: its state on X11; on
        Wayland, where the state is the compositor's alone, the window filling the screen."""
        if harness.WAYLAND:
            return self.s.window_box(self.window) == (0, 0, *SCREEN)
        state = self.wm_state()
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


class CommandsWindowTest(unittest.TestCase):
    maxDiff = None

    def test_targets_and_flags(self):
        with Session({"/": TASKS}, name="cmd-targets") as s:
            p = Page(s)
            self.assertEqual(p.call(
                ["window|title", {}],
                ["window|title", {"label": "main"}],
                ["window|title", {"label": ""}],
                ["window|title", {"label": "other"}],
                ["window|is_visible", {"label": "other"}],
                ["webview|webview_size", {"label": "other"}],
                ["window|title", {"label": 5}],
                ["window|monitor_from_point", {"x": 1}],
                ["window|get_all_windows", {}],
                ["webview|get_all_webviews", {}],
            ), [
                {"ok": "Quizora"},
                {"ok": "Quizora"},
                {"ok": "Quizora"},
                {"error": "window not found"},
                {"error": "window not found"},
                {"error": "webview not found"},
                {"error": "invalid args `label` for command `title`: "
                          "[json.exception.type_error.302] type must be string, but is number"},
                {"error": "command monitor_from_point missing required key y"},
                {"ok": ["main"]},
                {"ok": [{"window_label": "main", "label": "main"}]},
            ])
            flags = ["is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                     "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
                     "is_visible", "is_enabled", "is_always_on_top"]
            s.activate(p.window)
            got = p.call(*[[f"window|{f}", {}] for f in flags], ["window|scale_factor", {}],
                         ["window|theme", {}])
            self.assertEqual(dict(zip(flags + ["scale_factor", "theme"], got)), {
                "is_fullscreen": {"ok": False}, "is_minimized": {"ok": False},
                "is_maximized": {"ok": False}, "is_focused": {"ok": True},
                "is_decorated": {"ok": True}, "is_resizable": {"ok": True},
                "is_maximizable": {"ok": True}, "is_minimizable": {"ok": True},
                "is_closable": {"ok": True}, "is_visible": {"ok": True},
                "is_enabled": {"ok": True}, "is_always_on_top": {"ok": False},
                "scale_factor": {"ok": 1.0}, "theme": {"ok": "light"},
            })

    @unittest.skipIf(harness.WAYLAND, "only the compositor moves a Wayland window "
                     "(test_sizes_match_weston checks the sizes there)")
    def test_geometry_matches_the_x_server(self):
        with Session({"/": TASKS}, name="cmd-geometry") as s:
            p = Page(s)
            wait_for(lambda: s.size(p.window) == (1280, 800), what="the window at 1280x800")
            s.x("xdotool", "windowmove", "--sync", p.window, "200", "150")
            wait_for(lambda: p.ok("window|outer_position") == {"x": 200, "y": 150},
                     what="the moved frame position")
            x, y, w, h = s.geometry(p.window)
            fx, fy, fw, fh = s.window_box(p.window)
            self.assertEqual(p.ok("window|inner_position"), {"x": x, "y": y})
            self.assertEqual(p.ok("window|inner_size"), {"width": w, "height": h})
            self.assertEqual(p.ok("window|outer_position"), {"x": fx, "y": fy})
            self.assertEqual(p.ok("window|outer_size"), {"width": fw, "height": fh})
            # The frame is the window manager's: it is larger than the client area.
            self.assertGreater(fh, h)
            # The web view fills the window below nothing else.
            self.assertEqual(p.ok("webview|webview_position"), {"x": 0, "y": 0})
            self.assertEqual(p.ok("webview|webview_size", {"label": "main"}),
                             {"width": w, "height": h})

    @unittest.skipUnless(harness.WAYLAND, "a Wayland case")
    def test_sizes_match_weston(self):
        # No one but the compositor moves or sizes a Wayland window: the sizes it shows.
        with Session({"/": TASKS}, name="cmd-sizes") as s:
            p = Page(s)
            wait_for(lambda: s.size(p.window) == (1280, 800), what="the window at 1280x800")
            _, _, w, h = s.geometry(p.window)
            self.assertEqual(p.ok("window|inner_size"), {"width": w, "height": h})
            self.assertEqual(p.ok("webview|webview_size", {"label": "main"}),
                             {"width": w, "height": h})

    @unittest.skipUnless(harness.WAYLAND, "a Wayland case")
    def test_frame_on_wayland(self):
        with Session({"/": TASKS}, name="cmd-frame") as s:
            p = Page(s)
            wait_for(lambda: s.size(p.window) == (1280, 800), what="the window at 1280x800")
            _, _, fw, fh = s.window_box(p.window)
            self.assertEqual(p.ok("window|outer_size"), {"width": fw, "height": fh})
            self.assertEqual(p.ok("webview|webview_position"), {"x": 0, "y": 0})
            # Only the compositor knows where the window is.
            unknown = {"error": "the window system does not let a window know its position"}
            self.assertEqual(p.call(["window|inner_position", {}], ["window|outer_position", {}]),
                             [unknown, unknown])

    def test_toggle_maximize(self):
        with Session({"/": TASKS}, name="cmd-maximize") as s:
            p = Page(s)
            wait_for(lambda: s.size(p.window) == (1280, 800), what="the window at 1280x800")
            self.assertFalse(p.ok("window|is_maximized"))
            self.assertFalse(p.maximized())
            self.assertIsNone(p.ok("window|internal_toggle_maximize"))
            wait_for(p.maximized, what="a maximised window")
            wait_for(lambda: p.ok("window|is_maximized"), what="is_maximized to say true")
            _, _, w, h = s.geometry(p.window)
            self.assertGreater(w, 1280)
            wait_for(lambda: p.ok("window|inner_size") == {"width": w, "height": h},
                     what="inner_size to follow the maximised size")
            self.assertIsNone(p.ok("window|internal_toggle_maximize"))
            wait_for(lambda: not p.maximized(), what="the window restored")
            wait_for(lambda: not p.ok("window|is_maximized"), what="is_maximized to say false")
            wait_for(lambda: s.size(p.window) == (1280, 800), what="the size from before")

    def test_monitors_and_cursor(self):
        with Session({"/": TASKS}, name="cmd-monitors") as s:
            p = Page(s)
            monitors = p.ok("window|available_monitors")
            self.assertEqual(len(monitors), 1, monitors)
            screen = monitors[0]
            self.assertEqual(screen["size"], {"width": SCREEN[0], "height": SCREEN[1]})
            self.assertEqual(screen["position"], {"x": 0, "y": 0})
            self.assertEqual(screen["scaleFactor"], 1.0)
            self.assertIn("name", screen)
            self.assertTrue(screen["name"] is None or isinstance(screen["name"], str))
            # The work area lies inside the screen.
            area = screen["workArea"]
            self.assertGreaterEqual(area["position"]["x"], 0)
            self.assertGreaterEqual(area["position"]["y"], 0)
            self.assertLessEqual(area["position"]["x"] + area["size"]["width"], SCREEN[0])
            self.assertLessEqual(area["position"]["y"] + area["size"]["height"], SCREEN[1])
            self.assertEqual(p.call(
                ["window|current_monitor", {}],
                ["window|primary_monitor", {}],
                ["window|monitor_from_point", {"x": 100, "y": 1079}],
                ["window|monitor_from_point", {"x": 1920, "y": 10}],
                ["window|monitor_from_point", {"x": -1.5, "y": 10}],
            ), [{"ok": screen},
                # Wayland names no primary monitor, nor tells a window where the cursor is.
                {"ok": None if harness.WAYLAND else screen},
                {"ok": screen}, {"ok": None}, {"ok": None}])

            if harness.WAYLAND:
                self.assertEqual(p.call(["window|cursor_position", {}]), [{
                    "error": "the window system does not let a window know where the cursor is"}])
                return
            s.x("xdotool", "mousemove", "--sync", "123", "456")
            self.assertEqual(p.ok("window|cursor_position"), {"x": 123, "y": 456})

    def test_app_and_path_commands(self):
        with Session({"/": TASKS}, name="cmd-paths") as s:
            home = str(s.home)
            (s.config_home / "user-dirs.dirs").write_text(
                'XDG_MUSIC_DIR="$HOME/Music Files"\nXDG_DOWNLOAD_DIR="/srv/downloads/"\n')
            p = Page(s)
            data = f"{home}/.local/share"
            self.assertEqual(p.call(
                ["app|bundle_type", {}],
                ["app|supports_multiple_windows", {}],
                ["app|kite_version", {}],
                ["path|resolve_directory", {"directory": 15}],
                ["path|resolve_directory", {"directory": 5, "path": "a/b"}],
                ["path|resolve_directory", {"directory": 0}],
                ["path|resolve_directory", {"directory": 24, "path": "x"}],
                ["path|resolve_directory", {"directory": "15"}],
                ["path|resolve_directory", {}],
                ["path|resolve_directory", {"directory": 1}],
                ["path|resolve_directory", {"directory": 7}],
                ["path|resolve_directory", {"directory": 6}],
                ["path|resolve_directory", {"directory": 21}],
                ["path|resolve_directory", {"directory": 22}],
                ["path|resolve_directory", {"directory": 17}],
                ["path|normalize", {"path": "a/./b/../c"}],
                ["path|join", {"paths": ["a", "b", "..", "c"]}],
                ["path|basename", {"path": "/x/report.pdf", "ext": ".pdf"}],
                ["path|basename", {"path": "/"}],
                ["path|extname", {"path": "/x/README"}],
                ["path|extname", {"path": "/x/report.pdf"}],
                ["path|dirname", {"path": "/x/report.pdf"}],
                ["path|dirname", {"path": "/"}],
                ["path|is_absolute", {"path": "/x"}],
                ["path|is_absolute", {"path": "x"}],
                ["path|resolve", {"paths": ["a", "../b", "c"]}],
                ["path|resolve", {"paths": ["a", "/etc", ".."]}],
                ["path|join", {"paths": "a"}],
            ), [
                {"ok": "appimage"},
                {"ok": True},
                {"ok": "2.11.6"},
                {"ok": f"{data}/{IDENTIFIER}"},
                {"ok": f"{data}/a/b"},
                {"error": f"invalid value: 0, expected one of: {CODES}"},
                {"error": f"invalid value: 24, expected one of: {CODES}"},
                {"error": f'invalid value: "15", expected one of: {CODES}'},
                {"error": "command resolve_directory missing required key directory"},
                {"ok": f"{home}/Music Files"},
                {"ok": "/srv/downloads"},
                {"error": "unknown path"},
                {"ok": home},
                {"ok": str(s.runtime_dir)},
                {"ok": f"{data}/{IDENTIFIER}/logs"},
                {"ok": "a/c"},
                {"ok": "a/c"},
                {"ok": "report"},
                {"error": "path does not have a basename"},
                {"error": "path does not have an extension"},
                {"ok": "pdf"},
                {"ok": "/x"},
                {"error": "path does not have a parent"},
                {"ok": True},
                {"ok": False},
                # The client runs in the session's HOME.
                {"ok": f"{home}/b/c"},
                {"ok": "/"},
                {"error": "invalid args `paths` for command `join`: "
                          "[json.exception.type_error.302] type must be array, but is string"},
            ])

    def test_granted_without_handler_and_refused(self):
        tray = ("get_by_id new remove_by_id set_icon set_icon_as_template "
                "set_icon_with_as_template set_menu set_show_menu_on_left_click "
                "set_temp_dir_path set_title set_tooltip set_visible").split()
        handlerless = ["app|register_listener", "app|remove_listener", "window|activity_name",
                       "window|scene_identifier", "webview|internal_toggle_devtools"]
        refused = ["window|set_title", "window|unminimize", "window|show", "window|set_focus",
                   "window|start_dragging", "window|create", "webview|create_webview",
                   "webview|webview_close", "app|app_hide", "app|default_window_icon"]
        with Session({"/": TASKS}, name="cmd-refused") as s:
            p = Page(s)
            calls = ([[f"tray|{c}", {}] for c in tray] + [[c, {}] for c in handlerless] +
                     [[c, {"value": "x"}] for c in refused])
            got = p.call(*calls)
            expected = ([{"error": "plugin tray not found"}] * len(tray) +
                        [{"error": f"Command {c.split('|')[1]} not found"} for c in handlerless] +
                        [{"error": f"Command plugin:{c} not allowed by ACL"} for c in refused])
            self.assertEqual(got, expected)
            # Nothing reached the window.
            self.assertEqual(s.window_title(p.window), "Quizora")


if __name__ == "__main__":
    harness.main()
