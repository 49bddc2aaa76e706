#!/usr/bin/python3
"""End-to-end cases of the image, resources, menu and tray commands, from the page in the real
web view: images in and out of the resource tables, menus built by the page shown as popups and
as the window's menu bar and used with the mouse and the keyboard (xdotool), item handlers
reporting through page channels, predefined items acting on the page and the window."""

import re
import unittest

import harness
from harness import Session, page, wait_for

# Page helpers: call(cmd, args) is invoke with the outcome as {ok} or {error}; channel(tag,
# after) makes a page channel whose messages are reported as {tag, message, index, end}, each
# report followed by a call of `after` when given.
MENU_JS = harness.CALL_JS + """
const I = window.__KITE_INTERNALS__;
function channel(tag, after) {
  const id = I.transformCallback((m) => {
    report({tag, message: m.message, index: m.index, end: m.end || false})
        .then(() => after && after());
  }, false);
  return '__CHANNEL__:' + id;
}
"""

NO_DECODING = ("decoding image files is not supported; create the image from RGBA data with "
               "`new`")
PREDEFINED = ("`Separator`, `Copy`, `Cut`, `Paste`, `SelectAll`, `Undo`, `Redo`, `Minimize`, "
              "`Maximize`, `Fullscreen`, `Hide`, `HideOthers`, `ShowAll`, `CloseWindow`, `Quit`, "
              "`About`, `Services`, `BringAllToFront`")
TRAY = ("new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
        "set_temp_dir_path set_icon_as_template set_icon_with_as_template "
        "set_show_menu_on_left_click").split()


def menu_page(script: str, body: str = "") -> str:
    return page(MENU_JS + "(async () => {\n" + script + "\n})().catch((e) => "
                "report({failed: String(e && e.stack || e)}));", body=body)


def popups(s: Session) -> list[tuple[int, int, int, int]]:
    """(x, y, width, height) of the client's menus that are open: its mapped override-redirect
    windows (a menu bar's submenu or a popup)."""
    out = s.x("xwininfo", "-root", "-children")
    found = []
    for m in re.finditer(r'^\s+(0x[0-9a-f]+) "quizora": \([^)]*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+'
                         r'\+(-?\d+)\+(-?\d+)', out, re.M):
        win, w, h, x, y = m.group(1), *map(int, m.groups()[1:])
        if w < 20 or h < 20:
            continue
        info = s.x("xwininfo", "-id", win)
        if "IsViewable" in info and re.search(r"Override Redirect State: yes", info):
            found.append((x, y, w, h))
    return found


def wait_popup(s: Session, at: tuple[int, int] | None = None) -> tuple[int, int, int, int]:
    def shown():
        for p in popups(s):
            if at is None or p[:2] == at:
                return p
        return None
    return wait_for(shown, what=f"a menu open at {at}")


def click_item(s: Session, menu: tuple[int, int, int, int], index: int, count: int) -> None:
    """Clicks item `index` of an open menu of `count` items of equal height."""
    x, y, w, h = menu
    move_pointer(s, x + w // 2, y + h * (2 * index + 1) // (2 * count))
    s.x("xdotool", "click", "1")


def move_pointer(s: Session, x: int, y: int) -> None:
    # "--sync" waits for the pointer to move, which it does not when it is there already.
    here = s.x("xdotool", "getmouselocation", "--shell")
    if f"X={x}\n" in here and f"Y={y}\n" in here:
        return
    s.x("xdotool", "mousemove", "--sync", str(x), str(y))


def wait_closed(s: Session) -> None:
    wait_for(lambda: not popups(s), what="the menus to close")


class CommandsMenuTest(unittest.TestCase):
    maxDiff = None

    def test_images_in_and_out_of_the_resource_table(self):
        script = """
const made = await call('plugin:image|new', {rgba: [255, 0, 0, 255, 0, 255, 0, 128],
                                             width: 2, height: 1});
const rid = made.ok;
const size = await call('plugin:image|size', {rid});
const rgba = await I.invoke('plugin:image|rgba', {rid});
const bytes = Array.from(new Uint8Array(rgba));
const closed = await call('plugin:resources|close', {rid});
const again = await call('plugin:resources|close', {rid});
const sizeAfter = await call('plugin:image|size', {rid});
report({rid, size, bytes, closed, again, sizeAfter,
  short: await call('plugin:image|new', {rgba: [1, 2, 3, 4, 5, 6, 7], width: 2, height: 1}),
  negative: await call('plugin:image|new', {rgba: [], width: -1, height: 1}),
  bigByte: await call('plugin:image|new', {rgba: [256, 0, 0, 0], width: 1, height: 1}),
  fromBytes: await call('plugin:image|from_bytes', {bytes: [137, 80, 78, 71]}),
  fromPath: await call('plugin:image|from_path', {path: '/tmp/icon.png'}),
  noPath: await call('plugin:image|from_path', {}),
  unknown: await call('plugin:resources|close', {rid: 4242}),
  second: await call('plugin:image|new', {rgba: [], width: 0, height: 0}),
});
"""
        with Session({"/": menu_page(script)}, name="images") as s:
            s.start_client()
            got = s.wait_report()
            rid = got["rid"]
            self.assertIsInstance(rid, int)
            self.assertEqual(got["size"], {"ok": {"width": 2, "height": 1}})
            self.assertEqual(got["bytes"], [255, 0, 0, 255, 0, 255, 0, 128])
            self.assertEqual(got["closed"], {"ok": None})
            self.assertEqual(got["again"], {"error": f"The resource id {rid} is invalid."})
            self.assertEqual(got["sizeAfter"], {"error": f"The resource id {rid} is invalid."})
            self.assertEqual(got["short"], {"error": "the RGBA data of a 2x1 image must be 8 bytes "
                                                     "(4 a pixel), not 7"})
            self.assertTrue(got["negative"]["error"].startswith(
                "invalid args `width` for command `new`: "), got["negative"])
            self.assertEqual(got["bigByte"], {
                "error": "invalid args `rgba` for command `new`: invalid value: integer `256`, "
                         "expected a byte (0 to 255)"})
            self.assertEqual(got["fromBytes"], {"error": NO_DECODING})
            self.assertEqual(got["fromPath"], {"error": NO_DECODING})
            self.assertEqual(got["noPath"], {"error": "command from_path missing required key path"})
            self.assertEqual(got["unknown"], {"error": "The resource id 4242 is invalid."})
            # Ids are not reused while the process runs.
            self.assertNotEqual(got["second"]["ok"], rid)

    def test_every_tray_command_has_no_plugin(self):
        calls = ",".join(f"call('plugin:tray|{c}', {{}})" for c in TRAY)
        with Session({"/": menu_page(f"report(await Promise.all([{calls}]));")},
                     name="tray") as s:
            s.start_client()
            self.assertEqual(s.wait_report(), [{"error": "plugin tray not found"}] * len(TRAY))

    def test_a_popup_item_click_reaches_its_handler(self):
        script = """
const [rid] = await I.invoke('plugin:menu|new', {kind: 'Menu', options: {items: [
  {id: 'hello', text: '&Hello', handler: channel('hello', () => step(2))},
  {id: 'opt', text: 'Option', checked: false, handler: channel('opt', () => step(3))},
]}});
const items = await I.invoke('plugin:menu|items', {rid, kind: 'Menu'});
const opt = items[1][0];
const step = async (n) => {
  if (n === 2) await I.invoke('plugin:menu|set_enabled', {rid: items[0][0], kind: 'MenuItem',
                                                          enabled: false});
  await I.invoke('plugin:menu|popup', {rid, kind: 'Menu', position: {x: 50, y: 50}});
  report({shown: n, checked: await I.invoke('plugin:menu|is_checked', {rid: opt, kind: 'Check'})});
};
report({items, text: await I.invoke('plugin:menu|text', {rid: items[0][0], kind: 'MenuItem'})});
await step(1);
"""
        # Each handler message leads the page to its next step.
        with Session({"/": menu_page(script)}, name="popup") as s:
            s.start_client()
            window = s.wait_window()
            wx, wy, _, _ = s.geometry(window)
            first = s.wait_report()
            self.assertEqual([t[1:] for t in first["items"]], [["hello", "MenuItem"],
                                                               ["opt", "Check"]])
            self.assertEqual(first["text"], "&Hello")

            self.assertEqual(s.wait_report(), {"shown": 1, "checked": False})
            click_item(s, wait_popup(s, (wx + 50, wy + 50)), 0, 2)
            self.assertEqual(s.wait_report(),
                             {"tag": "hello", "message": "hello", "index": 0, "end": False})

            # The check item: its state follows the click.
            self.assertEqual(s.wait_report(), {"shown": 2, "checked": False})
            menu = wait_popup(s, (wx + 50, wy + 50))
            # "Hello" is now disabled: clicking it does nothing, the menu stays open.
            click_item(s, menu, 0, 2)
            click_item(s, menu, 1, 2)
            self.assertEqual(s.wait_report(),
                             {"tag": "opt", "message": "opt", "index": 0, "end": False})
            self.assertEqual(s.wait_report(), {"shown": 3, "checked": True})
            click_item(s, wait_popup(s, (wx + 50, wy + 50)), 1, 2)
            self.assertEqual(s.wait_report()["index"], 1)
            self.assertEqual(s.wait_report(), {"shown": 3, "checked": False})

    def test_the_window_menu_bar_with_mouse_and_keyboard(self):
        script = """
const before = window.innerHeight;
const [rid] = await I.invoke('plugin:menu|new', {kind: 'Menu', options: {items: [
  {text: '&Tools', items: [
    {id: 'run', text: '&Run', accelerator: 'CmdOrCtrl+K', handler: channel('run')},
    {id: 'stop', text: 'Stop', enabled: false},
  ]},
]}});
await I.invoke('plugin:menu|set_as_window_menu', {rid});
await new Promise((r) => setTimeout(r, 300));
report({before, after: window.innerHeight,
        items: (await I.invoke('plugin:menu|items', {rid, kind: 'Menu'})).map((t) => t[2])});
"""
        with Session({"/": menu_page(script)}, name="menu-bar") as s:
            s.start_client()
            window = s.wait_window()
            wx, wy, _, _ = s.geometry(window)
            got = s.wait_report()
            self.assertEqual(got["items"], ["Submenu"])
            # The bar sits above the web view, which gives up the bar's height.
            self.assertGreater(got["before"] - got["after"], 10)
            bar = got["before"] - got["after"]

            s.x("xdotool", "windowactivate", "--sync", window)
            s.x("xdotool", "key", "--clearmodifiers", "ctrl+k")
            self.assertEqual(s.wait_report(), {"tag": "run", "message": "run", "index": 0,
                                               "end": False})

            # The mnemonic opens the menu, Return takes its first item.
            s.x("xdotool", "key", "--clearmodifiers", "alt+t")
            wait_popup(s)
            s.x("xdotool", "key", "Return")
            self.assertEqual(s.wait_report()["index"], 1)
            wait_closed(s)

            # The mouse: open "Tools" on the bar, click "Run".
            move_pointer(s, wx + 20, wy + bar // 2)
            s.x("xdotool", "click", "1")
            click_item(s, wait_popup(s), 0, 2)
            self.assertEqual(s.wait_report()["index"], 2)

            # Closing the window ends the program, menus and all.
            s.close_window()
            self.assertEqual(s.client.wait_exit(), 0)
            self.assertEqual(s.client.stderr, "")

    def test_predefined_items_act_on_the_page_and_the_window(self):
        script = """
const input = document.querySelector('input');
input.focus();
input.setSelectionRange(0, 0);
const [rid] = await I.invoke('plugin:menu|new', {kind: 'Menu', options: {items: [
  {item: 'SelectAll'},
  {item: {About: {name: 'Quizora Test', version: '9.9'}}, handler: channel('about', () => popup())},
  {item: 'CloseWindow'},
]}});
const items = await I.invoke('plugin:menu|items', {rid, kind: 'Menu'});
const texts = [];
for (const [r] of items) texts.push(await I.invoke('plugin:menu|text', {rid: r, kind: 'Predefined'}));
document.addEventListener('selectionchange', () => {
  if (input.selectionStart === 0 && input.selectionEnd === input.value.length) {
    report({selected: input.value.length}).then(popup);
  }
});
const popup = () => I.invoke('plugin:menu|popup', {rid, kind: 'Menu', position: {x: 50, y: 50}});
await popup();
report({texts});
"""
        body = '<input value="hello world">'
        with Session({"/": menu_page(script, body=body)}, name="predefined") as s:
            s.start_client()
            window = s.wait_window()
            wx, wy, _, _ = s.geometry(window)
            self.assertEqual(s.wait_report(),
                             {"texts": ["Select All", "About Quizora", "Close Window"]})
            # Select All selects the text of the focused field.
            click_item(s, wait_popup(s, (wx + 50, wy + 50)), 0, 3)
            self.assertEqual(s.wait_report(), {"selected": 11})

            # About opens the about dialog with the page's information.
            click_item(s, wait_popup(s, (wx + 50, wy + 50)), 1, 3)
            self.assertEqual(s.wait_report()["tag"], "about")
            s.wait_window("About Quizora Test")

            # Close Window closes the window as its close button does, which ends the program.
            click_item(s, wait_popup(s, (wx + 50, wy + 50)), 2, 3)
            self.assertEqual(s.client.wait_exit(), 0)

    def test_menu_commands_and_their_errors(self):
        script = """
const [menu] = await I.invoke('plugin:menu|new', {kind: 'Menu'});
const [sub, subId] = await I.invoke('plugin:menu|new', {kind: 'Submenu',
                                                        options: {id: 'edit', text: 'Edit'}});
const [copy] = await I.invoke('plugin:menu|new', {kind: 'Predefined', options: {item: 'Copy'}});
const [check] = await I.invoke('plugin:menu|new', {kind: 'Check',
                                                   options: {id: 'c', text: 'C', checked: true}});
await I.invoke('plugin:menu|append', {rid: menu, kind: 'Menu', items: [[sub, 'Submenu']]});
await I.invoke('plugin:menu|append', {rid: sub, kind: 'Submenu', items: [[copy, 'Predefined']]});
await I.invoke('plugin:menu|prepend', {rid: sub, kind: 'Submenu', items: [[check, 'Check']]});
await I.invoke('plugin:menu|insert', {rid: sub, kind: 'Submenu', position: 1,
                                      items: [{id: 'x', text: 'X'}]});
const subItems = (await I.invoke('plugin:menu|items', {rid: sub, kind: 'Submenu'}))
    .map((t) => t.slice(1));
const [def] = await I.invoke('plugin:menu|create_default', {});
// Submenus inside submenus: each holds the one before, until it would nest too deep.
let inner = (await I.invoke('plugin:menu|new', {kind: 'Submenu', options: {text: 's'}}))[0];
let tooDeep = null;
for (let level = 1; level <= 40 && !tooDeep; level++) {
  const [outer] = await I.invoke('plugin:menu|new', {kind: 'Submenu', options: {text: 's'}});
  const added = await call('plugin:menu|append', {rid: outer, kind: 'Submenu',
                                                  items: [[inner, 'Submenu']]});
  if (added.error) tooDeep = {level, error: added.error};
  inner = outer;
}
const heightBefore = window.innerHeight;
const red = Array.from({length: 16 * 16}, () => [255, 0, 0, 255]).flat();
const image = await I.invoke('plugin:image|new', {rgba: red, width: 16, height: 16});
const [icon] = await I.invoke('plugin:menu|new', {kind: 'Icon', options: {text: 'I', icon: image}});
await I.invoke('plugin:menu|append', {rid: menu, kind: 'Menu', items: [[icon, 'Icon']]});
const icons = {
  inline: await call('plugin:menu|set_icon', {rid: icon, kind: 'Icon',
                                              icon: {rgba: [0, 0, 255, 255], width: 1, height: 1}}),
  none: await call('plugin:menu|set_icon', {rid: icon, kind: 'Icon', icon: null}),
  path: await call('plugin:menu|set_icon', {rid: icon, kind: 'Icon', icon: '/tmp/icon.png'}),
  closedImage: (await call('plugin:resources|close', {rid: image})) &&
      await call('plugin:menu|set_icon', {rid: icon, kind: 'Icon', icon: image}),
};
report({
  copy,
  subItems,
  get: await call('plugin:menu|get', {rid: menu, kind: 'Menu', id: 'c'}),
  getNone: await call('plugin:menu|get', {rid: menu, kind: 'Menu', id: 'none'}),
  removedAt: await call('plugin:menu|remove_at', {rid: sub, kind: 'Submenu', position: 1}),
  removedPast: await call('plugin:menu|remove_at', {rid: sub, kind: 'Submenu', position: 9}),
  remove: await call('plugin:menu|remove', {rid: sub, kind: 'Submenu', item: [copy, 'Predefined']}),
  removeAgain: await call('plugin:menu|remove', {rid: sub, kind: 'Submenu',
                                                 item: [copy, 'Predefined']}),
  checked: await call('plugin:menu|is_checked', {rid: check, kind: 'Check'}),
  setText: await call('plugin:menu|set_text', {rid: sub, kind: 'Submenu', text: 'Edit 2'}),
  text: await call('plugin:menu|text', {rid: sub, kind: 'Submenu'}),
  defaults: (await I.invoke('plugin:menu|items', {rid: def, kind: 'Menu'})).map((t) => t[2]),
  badPredefined: await call('plugin:menu|new', {kind: 'Predefined', options: {item: 'Print'}}),
  badKind: await call('plugin:menu|new', {kind: 'Box'}),
  wrongKind: await call('plugin:menu|is_checked', {rid: copy, kind: 'Check'}),
  notForKind: await call('plugin:menu|is_checked', {rid: copy}),
  intoItself: await call('plugin:menu|append', {rid: sub, kind: 'Submenu',
                                                items: [[sub, 'Submenu']]}),
  menuAsItem: await call('plugin:menu|append', {rid: sub, kind: 'Submenu',
                                                items: [[menu, 'Menu']]}),
  badAccelerator: await call('plugin:menu|set_accelerator', {rid: check, kind: 'Check',
                                                             accelerator: 'Ctrl+Nope'}),
  badChannel: await call('plugin:menu|new', {kind: 'MenuItem', options: {text: 'a'},
                                             handler: 'nope'}),
  noWindow: await call('plugin:menu|set_as_window_menu', {rid: menu, window: 'other'}),
  helpMenu: await call('plugin:menu|set_as_help_menu_for_nsapp', {rid: sub}),
  appMenu: await call('plugin:menu|set_as_app_menu', {rid: def}),
  heightBefore,
  heightAfter: await new Promise((r) => setTimeout(() => r(window.innerHeight), 300)),
  tooDeep,
  image,
  icons,
  closed: await call('plugin:resources|close', {rid: sub}),
  afterClose: await call('plugin:menu|items', {rid: sub, kind: 'Submenu'}),
  // Closed from the table, the submenu stays in the menu that holds it.
  stillIn: await call('plugin:menu|items', {rid: menu, kind: 'Menu'}),
});
"""
        with Session({"/": menu_page(script)}, name="menu-commands") as s:
            s.start_client()
            got = s.wait_report()
            self.assertNotIn("failed", got, got.get("failed"))
            self.assertEqual(got["subItems"], [["c", "Check"], ["x", "MenuItem"],
                                               [got["subItems"][2][0], "Predefined"]])
            self.assertEqual(got["get"]["ok"][1:], ["c", "Check"])
            self.assertEqual(got["getNone"], {"ok": None})
            self.assertEqual(got["removedAt"]["ok"][1:], ["x", "MenuItem"])
            self.assertEqual(got["removedPast"], {"ok": None})
            self.assertEqual(got["remove"], {"ok": None})
            self.assertEqual(got["removeAgain"], {"error": "the item is not in this menu"})
            self.assertEqual(got["checked"], {"ok": True})
            self.assertEqual(got["text"], {"ok": "Edit 2"})
            self.assertEqual(got["defaults"], ["Submenu"] * 5)
            self.assertEqual(got["badPredefined"], {
                "error": "invalid args `options` for command `new`: unknown variant `Print`, "
                         f"expected one of {PREDEFINED} at key `item`"})
            self.assertEqual(got["badKind"], {
                "error": "invalid args `kind` for command `new`: unknown variant `Box`, expected "
                         "one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`"})
            self.assertEqual(got["wrongKind"],
                             {"error": f"The resource id {got['copy']} is invalid."})
            self.assertEqual(got["notForKind"],
                             {"error": "command is_checked does not apply to a Predefined"})
            self.assertEqual(got["intoItself"], {"error": "a menu cannot be put inside itself"})
            self.assertEqual(got["menuAsItem"],
                             {"error": "a Menu cannot be an item of another menu"})
            self.assertEqual(got["badAccelerator"], {
                "error": "invalid args `accelerator` for command `set_accelerator`: invalid "
                         "accelerator `Ctrl+Nope`: unknown key `Nope`"})
            self.assertTrue(got["badChannel"]["error"].startswith(
                "invalid args `handler` for command `new`: invalid channel value `nope`"),
                got["badChannel"])
            self.assertEqual(got["noWindow"], {"error": "window not found"})
            self.assertEqual(got["helpMenu"], {"ok": None})
            self.assertEqual(got["appMenu"], {"ok": None})
            # The application menu is shown as the window's menu bar.
            self.assertGreater(got["heightBefore"] - got["heightAfter"], 10)
            # 32 submenus nest inside one another; a 33rd level is refused.
            self.assertEqual(got["tooDeep"], {"level": 33, "error": "menus cannot nest more "
                                                                    "than 32 levels deep"})
            self.assertEqual(got["closed"], {"ok": None})
            self.assertTrue(got["afterClose"]["error"].endswith(" is invalid."))
            self.assertEqual([t[2] for t in got["stillIn"]["ok"]], ["Submenu", "Icon"])
            self.assertEqual(got["icons"], {
                "inline": {"ok": None}, "none": {"ok": None},
                "path": {"error": "invalid args `icon` for command `set_icon`: decoding image "
                                  "files is not supported; use an image resource id or RGBA data"},
                "closedImage": {"error": f"The resource id {got['image']} is invalid."}})
            self.assertEqual(s.client.stderr, "")


if __name__ == "__main__":
    harness.main()
