#!/usr/bin/python3
"""End-to-end cases of what assistive technology sees: the client's accessibility tree on the
session's own accessibility bus, as a screen reader walks it, and keyboard focus in the page
from the start."""

import unittest

import harness
from harness import Session, page, wait_for

# A page with landmarks of each kind a screen reader lists; the name field asks for focus, and
# every change of its value is reported.
FORM_PAGE = page("""
const nick = document.getElementById('nick');
nick.addEventListener('input', () => report({typed: nick.value}));
// Autofocus happens after this script, when the page is first rendered.
document.addEventListener('focusin', (e) => report({focused: e.target.id}));
""", title="Join", body="""
<h1>Join a quiz</h1>
<h2>Your details</h2>
<label for="nick">Nickname</label> <input id="nick" type="text" autofocus>
<label for="code">Game code</label> <input id="code" type="text">
<button id="join">Join game</button>
<button aria-label="Help">?</button>
""")


def walk(node, depth=0):
    """Every node of the tree below `node` (itself included) with its depth, in order."""
    yield node, depth
    for child in node["children"]:
        yield from walk(child, depth + 1)


def find(node, role, name=None):
    """The nodes of `role` (and `name`, when given) below `node`, in document order."""
    return [n for n, _ in walk(node)
            if n["role"] == role and (name is None or n["name"] == name)]


class AccessibilityTest(unittest.TestCase):
    maxDiff = None

    def test_screen_reader_sees_the_frame_and_the_page_with_focus_in_it(self):
        with Session({"/": FORM_PAGE}, name="accessibility", accessibility=True) as s:
            # Without the leak check: once a screen reader has walked the tree, GTK's
            # accessibility bridge loses one 203-byte block whose recorded stack ends in GLib's
            # allocator (two frames, nothing a suppression could name). Memory errors and
            # undefined behaviour are still reported.
            s.start_client(harness.with_asan_options("detect_leaks=0"))
            window = s.wait_window()
            self.assertEqual(s.wait_report(), {"focused": "nick"})

            def page_tree():
                tree = s.accessibility_tree("quizora")
                documents = find(tree, "document web") if tree else []
                # The page's content arrives once the engine has built its tree.
                if documents and find(documents[0], "push button", "Join game"):
                    return tree
                return None
            tree = wait_for(page_tree, timeout=30, what="the page in the accessibility tree")

            frames = [c for c in tree["children"] if c["role"] == "frame"]
            self.assertEqual([f["name"] for f in frames], ["Quizora"])
            documents = find(frames[0], "document web")
            self.assertEqual(len(documents), 1)
            document = documents[0]
            self.assertEqual(
                [(n["role"], n["name"]) for n, _ in walk(document)
                 if n["role"] in ("heading", "push button", "entry")],
                [("heading", "Join a quiz"), ("heading", "Your details"),
                 ("entry", "Nickname"), ("entry", "Game code"),
                 ("push button", "Join game"), ("push button", "Help")])
            # Focus is in the page, on the field that asked for it, without a click.
            self.assertIn("focused", find(document, "entry", "Nickname")[0]["states"])
            self.assertNotIn("focused", find(document, "entry", "Game code")[0]["states"])
            self.assertIn("active", frames[0]["states"])

            s.x("xdotool", "type", "--delay", "20", "Ada")
            typed = s.wait_report(match=lambda r: r.get("typed") == "Ada")
            self.assertEqual(typed, {"typed": "Ada"})
            self.assertEqual(s.find_windows(), [window])


if __name__ == "__main__":
    harness.main()
