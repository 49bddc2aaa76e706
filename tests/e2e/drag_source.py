#!/usr/bin/python3
"""A small X client that offers files by drag and drop (XDND), for the drop cases.

    drag_source.py X Y URI...

Shows a window titled "Drag source" at (X, Y) that starts a drag offering the URIs as a
text/uri-list when the primary button is pressed on it and the pointer moves; the case drives
the pointer with xdotool. Prints "ready" once the window is shown, and one line for each thing
that happens to the drag ("begin", "data", "failed REASON", "end"), flushed at once.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TITLE = "Drag source"


def say(text: str) -> None:
    print(text, flush=True)


def main() -> int:
    x, y, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    window = Gtk.Window(title=TITLE)
    window.set_default_size(300, 300)
    window.move(x, y)
    window.connect("destroy", Gtk.main_quit)

    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag me"))
    window.add(area)
    target = Gtk.TargetEntry.new("text/uri-list", 0, 0)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [target], Gdk.DragAction.COPY)

    def data_get(_widget, _context, selection, _info, _time):
        selection.set_uris(uris)
        say("data")

    area.connect("drag-data-get", data_get)
    area.connect("button-press-event", lambda *_: say("press") and False)
    area.connect("drag-begin", lambda *_: say("begin"))
    area.connect("drag-failed", lambda _w, _c, result: say(f"failed {result.value_nick}") and False)
    area.connect("drag-end", lambda *_: say("end"))

    def shown(*_):
        GLib.idle_add(lambda: say("ready") and False)

    window.connect("map-event", shown)
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
