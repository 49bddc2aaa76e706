#include "bridge/commands/reference.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace quizora::bridge::reference {
namespace {

// --- Pieces many entries share ---

constexpr std::string_view kNone = "{}";
constexpr std::string_view kWindow = "{ label?: string }";
constexpr std::string_view kWindowArg =
    "`label`: the window, by label; absent or empty: the caller's window";
constexpr std::string_view kWindowNotFound = "\"window not found\"";
constexpr std::string_view kWebview = "{ label?: string }";
constexpr std::string_view kWebviewArg =
    "`label`: the web view, by label; absent or empty: the caller's";
constexpr std::string_view kWebviewNotFound = "\"webview not found\"";
constexpr std::string_view kNoHandler =
    "passes the access check, but this build has no handler for it";
constexpr std::string_view kNotFound = "\"Command {command} not found\" (always)";
constexpr std::string_view kNoTray = "\"plugin tray not found\" (always)";
constexpr std::string_view kTrayArgs = "Record<string, unknown>";
constexpr std::string_view kTrayAnswer =
    "granted, but this build has no tray: every call is refused";
constexpr std::string_view kMenuObject = "{ rid: ResourceId; kind?: MenuKind }";
constexpr std::string_view kMenuObjectArg =
    "`rid`: the menu object; `kind`: its kind, checked when given";
constexpr std::string_view kMenuErrors = "the menu object errors";
constexpr std::string_view kPath = "{ path: string }";
constexpr std::string_view kRid = "{ rid: ResourceId }";
constexpr std::string_view kRidInvalid = "\"The resource id {rid} is invalid.\"";
constexpr std::string_view kNoDecoding =
    "\"decoding image files is not supported; create the image from RGBA data with `new`\" "
    "(always, once the argument is read)";

constexpr GroupDoc kGroups[] = {
    {"app", "Application",
     "Who the client is. Every command answers at once and takes no arguments."},
    {"deep-link", "Deep links",
     "The current `quizora://` link. A link arrives when the client is started with it as its "
     "only argument, directly or through a second start that hands it over to the running copy; "
     "each new one is also the event `deep-link://new-url`."},
    {"opener", "Opening with the desktop",
     "Addresses and files handed to the desktop's own programs. The client itself opens this "
     "way the http, https, mailto and tel links the page would open in a new tab (`target="
     "\"_blank\"`, or clicked with Ctrl or Shift)."},
    {"event", "Event commands",
     "Subscribing to events (the client's own and the page's) and emitting them. See "
     "[Events](#events) for how a listener is set up and what the client raises."},
    {"window", "Window",
     "Reading the window that holds the page, or another one by label. Sizes and positions are "
     "in physical pixels. The window's setters exist but are not granted to the page."},
    {"webview", "Web view",
     "The web views inside the windows (the main window has one, \"main\")."},
    {"path", "Paths",
     "Base directories of the desktop and operations on path text. Only `resolve_directory` and "
     "`resolve` consult the system."},
    {"image", "Images",
     "Images held by the client as resources (for menu icons): raw RGBA data only, no decoding "
     "of image files."},
    {"resources", "Resources",
     "Images and menu objects the page creates live until it closes them, or until their "
     "window goes."},
    {"menu", "Menus",
     "Menus, submenus and items as resources of the calling web view; a menu is shown as the "
     "window's menu bar or as a popup. An item reports its activations through a page channel "
     "(`handler`): the item's id is sent as one message per activation. The menu object errors, "
     "which every command that takes `rid` can answer: \"The resource id {rid} is invalid.\" "
     "(no such object, or not of the `kind` given) and \"command {command} does not apply to a "
     "{kind}\"."},
    {"tray", "Tray", "Granted to the page, but this build has no tray icon support."},
};

constexpr CommandDoc kCommands[] = {
    // app
    {"plugin:app|name", kNone, "string", "", "the product name, \"Quizora\"", ""},
    {"plugin:app|version", kNone, "string", "", "the client's version, such as \"6.4.9\"", ""},
    {"plugin:app|identifier", kNone, "string", "",
     "the application identifier, \"com.quizora.quizora\"", ""},
    {"plugin:app|kite_version", kNone, "string", "",
     "the version of the bridge platform the client implements, \"2.11.6\"", ""},
    {"plugin:app|bundle_type", kNone, "BundleType | null", "",
     "how this copy was packaged: \"deb\" or \"rpm\" from the packages, \"appimage\" for a "
     "build from source (the stamp every build starts with); `null` for an unknown stamp",
     ""},
    {"plugin:app|supports_multiple_windows", kNone, "boolean", "", "`true`", ""},
    {"plugin:app|register_listener", kTrayArgs, "never", "", kNoHandler, kNotFound},
    {"plugin:app|remove_listener", kTrayArgs, "never", "", kNoHandler, kNotFound},

    // deep-link
    {"plugin:deep-link|get_current", kNone, "[string] | null", "",
     "`null` until a link has arrived, then an array holding the latest link (normalised: "
     "`QUIZORA://Join/1` reads `quizora://Join/1`)",
     ""},

    // opener
    {"plugin:opener|open_url", "{ url: string; with?: string }", "null",
     "`url`: the address; `with`: a program to open it with (the page is allowed none, so any "
     "`with` is refused)",
     "`null` once the desktop's handler has been started (`xdg-open`, else `gio open`, ...)",
     "\"Not allowed to open url {url}\" (+ \" with {with}\"): only mailto:, tel:, http:// and "
     "https:// addresses are allowed; the system's error text when no handler could be "
     "started"},
    {"plugin:opener|reveal_item_in_dir", "{ paths: string[] }", "null",
     "`paths`: files or folders to show, selected, in the file manager",
     "`null` once the file manager (or the desktop portal) was asked",
     "the system's error for a path that does not exist, such as \"No such file or directory "
     "(os error 2)\"; \"Failed to convert path to file:// url\"; the session bus's error text"},

    // event
    {"plugin:event|listen", "{ event: string; target: Target; handler: number }", "number",
     "`event`: the name; `target`: whom the subscription listens as (`{kind: \"Any\"}` for "
     "everything of that name); `handler`: a callback id from `transformCallback`",
     "the subscription's event id (0, 1, 2, ... for the whole process)",
     "\"invalid args `event` for command `listen`: Event name must include only alphanumeric "
     "characters, `-`, `/`, `:` and `_`.\""},
    {"plugin:event|unlisten", "{ event: string; eventId: number }", "null",
     "`event`: the name; `eventId`: the id `listen` answered",
     "`null`, also for an id that is not subscribed",
     "the event-name error of `listen` (naming `unlisten`)"},
    {"plugin:event|emit", "{ event: string; payload?: unknown }", "null",
     "`event`: the name; `payload`: any JSON value, `null` when absent",
     "`null` once the event was handed to every subscribed page",
     "the event-name error of `listen` (naming `emit`)"},
    {"plugin:event|emit_to", "{ target: Target; event: string; payload?: unknown }", "null",
     "`target`: whom the event is for (see [Targets](#targets)); `event`, `payload`: as for "
     "`emit`",
     "`null`", "the event-name error of `listen` (naming `emit_to`)"},

    // window
    {"plugin:window|get_all_windows", kNone, "string[]", "",
     "the labels of all windows: `[\"main\"]`", ""},
    {"plugin:window|title", kWindow, "string", kWindowArg, "the title, \"Quizora\"",
     kWindowNotFound},
    {"plugin:window|inner_size", kWindow, "Size", kWindowArg, "the size of the content area",
     kWindowNotFound},
    {"plugin:window|outer_size", kWindow, "Size", kWindowArg,
     "the size of the window with its frame", kWindowNotFound},
    {"plugin:window|inner_position", kWindow, "Position", kWindowArg,
     "the content area's top left corner on the screen",
     "\"window not found\"; on Wayland always \"the window system does not let a window know "
     "its position\""},
    {"plugin:window|outer_position", kWindow, "Position", kWindowArg,
     "the frame's top left corner on the screen", "as for `inner_position`"},
    {"plugin:window|scale_factor", kWindow, "number", kWindowArg,
     "physical pixels per logical pixel, such as 1 or 2", kWindowNotFound},
    {"plugin:window|is_fullscreen", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_maximized", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_minimized", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_focused", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_visible", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_decorated", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_resizable", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_maximizable", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_minimizable", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_closable", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_enabled", kWindow, "boolean", kWindowArg, "", kWindowNotFound},
    {"plugin:window|is_always_on_top", kWindow, "boolean", kWindowArg, "always `false` on Wayland",
     kWindowNotFound},
    {"plugin:window|theme", kWindow, "Theme", kWindowArg, "the desktop's colour scheme",
     kWindowNotFound},
    {"plugin:window|current_monitor", kWindow, "Monitor | null", kWindowArg,
     "the monitor showing the window", kWindowNotFound},
    {"plugin:window|primary_monitor", kWindow, "Monitor | null", kWindowArg, "", kWindowNotFound},
    {"plugin:window|available_monitors", kWindow, "Monitor[]", kWindowArg, "", kWindowNotFound},
    {"plugin:window|monitor_from_point", "{ label?: string; x: number; y: number }",
     "Monitor | null", "`x`, `y`: a point on the screen, physical pixels; `label` as above",
     "the monitor that holds the point", kWindowNotFound},
    {"plugin:window|cursor_position", kWindow, "Position", kWindowArg,
     "the pointer's position on the screen",
     "\"window not found\"; on Wayland always \"the window system does not let a window know "
     "where the cursor is\""},
    {"plugin:window|internal_toggle_maximize", kWindow, "null", kWindowArg,
     "`null`: the window was maximised, or restored when it was maximised. A double click on "
     "an element marked `data-kite-drag-region` calls it",
     kWindowNotFound},
    {"plugin:window|activity_name", kTrayArgs, "never", "", kNoHandler, kNotFound},
    {"plugin:window|scene_identifier", kTrayArgs, "never", "", kNoHandler, kNotFound},

    // webview
    {"plugin:webview|get_all_webviews", kNone, "WebviewRef[]", "",
     "every web view with its window: `[{window_label: \"main\", label: \"main\"}]`", ""},
    {"plugin:webview|webview_position", kWebview, "Position", kWebviewArg,
     "its top left corner inside its window", kWebviewNotFound},
    {"plugin:webview|webview_size", kWebview, "Size", kWebviewArg, "its size", kWebviewNotFound},
    {"plugin:webview|internal_toggle_devtools", kTrayArgs, "never", "",
     "passes the access check; this build has no developer tools", kNotFound},

    // path
    {"plugin:path|resolve_directory", "{ directory: BaseDirectory; path?: string }", "string",
     "`directory`: a base directory code (see [Base directories](#base-directories)); `path`: "
     "joined to it when given",
     "the absolute path",
     "\"invalid value: {value}, expected one of: 1, 2, ..., 23\" (all 23 listed); \"unknown "
     "path\" when the desktop has no such directory"},
    {"plugin:path|resolve", "{ paths: string[] }", "string",
     "`paths`: each appended in turn to the working directory; an absolute one replaces what "
     "came before",
     "the normalised absolute path", "the system's error when the working directory is gone"},
    {"plugin:path|normalize", kPath, "string", "`path`",
     "`path` without `.` components, each `..` removing the one before (`a/./b/../c` reads "
     "`a/c`); the file system is not read",
     ""},
    {"plugin:path|join", "{ paths: string[] }", "string", "`paths`",
     "the parts joined with `/` and normalised", ""},
    {"plugin:path|dirname", kPath, "string", "`path`", "the parent path",
     "\"path does not have a parent\""},
    {"plugin:path|extname", kPath, "string", "`path`", "the extension without its dot",
     "\"path does not have an extension\""},
    {"plugin:path|basename", "{ path: string; ext?: string }", "string",
     "`path`; `ext`: an ending to remove (`/x/report.pdf` with `.pdf` reads `report`)",
     "the last component", "\"path does not have a basename\""},
    {"plugin:path|is_absolute", kPath, "boolean", "`path`", "", ""},

    // image
    {"plugin:image|new", "{ rgba: Bytes; width: number; height: number }", "ResourceId",
     "`rgba`: 4 bytes a pixel (red, green, blue, alpha), row by row; `width`, `height`: pixels",
     "the new image's resource id",
     "\"the RGBA data of a {width}x{height} image must be {n} bytes (4 a pixel), not {m}\""},
    {"plugin:image|from_bytes", "{ bytes: Bytes }", "never", "`bytes`: an encoded image file", "",
     kNoDecoding},
    {"plugin:image|from_path", kPath, "never", "`path`: an image file", "", kNoDecoding},
    {"plugin:image|rgba", kRid, "ArrayBuffer", "`rid`: an image", "its pixel bytes", kRidInvalid},
    {"plugin:image|size", kRid, "Size", "`rid`: an image", "its width and height", kRidInvalid},

    // resources
    {"plugin:resources|close", kRid, "null", "`rid`: an image or a menu object",
     "`null`: the resource is gone", kRidInvalid},

    // menu
    {"plugin:menu|new", "{ kind: MenuKind; options?: MenuItemOptions; handler?: Channel }",
     "[ResourceId, string]",
     "`kind`: what to make; `options`: its text, id, state and items; `handler`: a page "
     "channel for its activations",
     "its resource id and item id (given, or one the client chose)",
     "errors of the options (an unknown kind or predefined item, an image, a channel, an "
     "accelerator)"},
    {"plugin:menu|create_default", kNone, "[ResourceId, string]", "",
     "a new menu with File, Edit, View, Window and Help submenus of predefined items", ""},
    {"plugin:menu|append", "{ rid: ResourceId; kind?: MenuKind; items: MenuItemEntry[] | MenuRef }",
     "null", "`rid`, `kind`: a menu or submenu; `items`: existing objects or new item options",
     "`null`", kMenuErrors},
    {"plugin:menu|prepend",
     "{ rid: ResourceId; kind?: MenuKind; items: MenuItemEntry[] | MenuRef }", "null",
     "as for `append`, added at the front", "`null`", kMenuErrors},
    {"plugin:menu|insert",
     "{ rid: ResourceId; kind?: MenuKind; items: MenuItemEntry[] | MenuRef; position: number }",
     "null", "as for `append`, added at `position`", "`null`", kMenuErrors},
    {"plugin:menu|remove", "{ rid: ResourceId; kind?: MenuKind; item: MenuRef }", "null",
     "`rid`, `kind`: a menu or submenu; `item`: the object to take out", "`null`",
     "\"the item is not in this menu\"; the menu object errors"},
    {"plugin:menu|remove_at", "{ rid: ResourceId; kind?: MenuKind; position: number }",
     "MenuEntry | null", "`position`: the index of the item to take out",
     "the item removed, `null` when there is none there", kMenuErrors},
    {"plugin:menu|items", kMenuObject, "MenuEntry[]", kMenuObjectArg, "the items, in order",
     kMenuErrors},
    {"plugin:menu|get", "{ rid: ResourceId; kind?: MenuKind; id: string }", "MenuEntry | null",
     "`id`: an item id, searched for in the menu and its submenus", "the item, or `null`",
     kMenuErrors},
    {"plugin:menu|popup",
     "{ rid: ResourceId; kind?: MenuKind; window?: string; position?: PopupPosition }", "null",
     "`window`: the window to show it over (default: the caller's); `position`: where, in the "
     "window (default: at the pointer)",
     "`null` once shown", "\"window not found\"; the menu object errors"},
    {"plugin:menu|set_as_app_menu", kMenuObject, "null", "`rid`, `kind`: a menu",
     "`null`: every window without a menu of its own shows it as its menu bar", kMenuErrors},
    {"plugin:menu|set_as_window_menu", "{ rid: ResourceId; kind?: MenuKind; window?: string }",
     "null", "`rid`, `kind`: a menu; `window`: default the caller's",
     "`null`: the window shows it as its menu bar", "\"window not found\"; the menu object errors"},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kMenuObject, "null", "`rid`, `kind`: a submenu",
     "`null`; nothing changes on this desktop", kMenuErrors},
    {"plugin:menu|set_as_help_menu_for_nsapp", kMenuObject, "null", "`rid`, `kind`: a submenu",
     "`null`; nothing changes on this desktop", kMenuErrors},
    {"plugin:menu|text", kMenuObject, "string", "`rid`, `kind`: an item or submenu", "its text",
     kMenuErrors},
    {"plugin:menu|set_text", "{ rid: ResourceId; kind?: MenuKind; text: string }", "null",
     "`text`: the new text (`&` marks the mnemonic)", "`null`", kMenuErrors},
    {"plugin:menu|is_enabled", kMenuObject, "boolean", "`rid`, `kind`: an item or submenu", "",
     kMenuErrors},
    {"plugin:menu|set_enabled", "{ rid: ResourceId; kind?: MenuKind; enabled: boolean }", "null",
     "`enabled`", "`null`", kMenuErrors},
    {"plugin:menu|set_accelerator",
     "{ rid: ResourceId; kind?: MenuKind; accelerator?: string | null }", "null",
     "`accelerator`: a shortcut such as `CmdOrCtrl+Shift+S`; `null` removes it", "`null`",
     "\"invalid accelerator `{text}`: {reason}\"; the menu object errors"},
    {"plugin:menu|is_checked", kMenuObject, "boolean", "`rid`, `kind`: a check item", "",
     kMenuErrors},
    {"plugin:menu|set_checked", "{ rid: ResourceId; kind?: MenuKind; checked: boolean }", "null",
     "`checked`", "`null`", kMenuErrors},
    {"plugin:menu|set_icon", "{ rid: ResourceId; kind?: MenuKind; icon?: ImageValue | null }",
     "null",
     "`rid`, `kind`: an icon item; `icon`: an image resource id or RGBA data, `null` "
     "removes it",
     "`null`", "image errors; the menu object errors"},

    // tray
    {"plugin:tray|new", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|get_by_id", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|remove_by_id", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|set_icon", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|set_icon_as_template", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|set_icon_with_as_template", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|set_menu", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|set_show_menu_on_left_click", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|set_temp_dir_path", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|set_title", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|set_tooltip", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
    {"plugin:tray|set_visible", kTrayArgs, "never", "", kTrayAnswer, kNoTray},
};

constexpr EventDoc kEvents[] = {
    {"deep-link://new-url", "[string]",
     "a `quizora://` link arrived (a second start handed it over); addressed to everyone",
     "an array holding the link, as `get_current` then answers it"},
    {"kite://resize", "Size", "the window's content area changed size", "its new size"},
    {"kite://move", "Position",
     "the window moved (never on Wayland, where a window does not know its position)",
     "its new position"},
    {"kite://focus", "null", "the window gained the keyboard focus", "`null`"},
    {"kite://blur", "null", "the window lost the keyboard focus", "`null`"},
    {"kite://scale-change", "{ scaleFactor: number; size: Size }",
     "the window moved to a monitor of another scale", "the new scale and the inner size"},
    {"kite://theme-changed", "Theme", "the desktop's colour scheme changed", "the new theme"},
    {"kite://close-requested", "null",
     "the user asked to close the window. With a listener for it on this window the client "
     "does not close the window itself: closing is left to the page (and the page is not "
     "granted the commands that close it, so the window then stays open)",
     "`null`"},
    {"kite://destroyed", "null", "the window is gone", "`null`"},
    {"kite://window-created", "{ label: string }", "a window was created; addressed to everyone",
     "its label"},
    {"kite://webview-created", "{ label: string }", "a web view was created; addressed to everyone",
     "its label"},
    {"kite://drag-enter", "{ paths: string[]; position: Position }",
     "files are dragged over the window", "the files' paths and the pointer's position"},
    {"kite://drag-over", "{ position: Position }", "the drag moves over the window",
     "the pointer's position"},
    {"kite://drag-drop", "{ paths: string[]; position: Position }",
     "the files were dropped (the page is never replaced by a dropped file)",
     "the paths and the drop position"},
    {"kite://drag-leave", "null", "the drag left the window without a drop", "`null`"},
};

std::string_view group_of(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!command.starts_with(kPrefix)) return {};
  command.remove_prefix(kPrefix.size());
  return command.substr(0, command.find('|'));
}

// The anchor a Markdown renderer gives a heading: "Deep links" -> "deep-links".
std::string anchor(std::string_view title) {
  std::string out;
  for (char c : title) {
    if (c == ' ') {
      out += '-';
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      out += char(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// A table cell: pipes escaped, nothing for an empty text.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out.empty() ? "" : out;
}

constexpr std::string_view kMarkdownHead = R"(# The Quizora bridge

<!-- Generated by the build target `bridge-docs` from the client's command and grant tables
(src/bridge/commands/reference.cpp, src/settings/capabilities.cpp). Do not edit: change the
tables and run `cmake --build <build folder> --target bridge-docs`. -->

The Quizora desktop client shows the hosted application in its window and gives the page a
bridge to native commands and events. This page lists everything the application's pages may
use: the page globals, every command the client grants them (with its arguments, answer and
errors) and every event they can receive. Pages of any other address are refused every
command ("Command {cmd} not allowed by ACL"), and frames inside the page have no bridge at all.
The TypeScript declarations of the same are in
[quizora-bridge.d.ts](quizora-bridge.d.ts). `examples/demo/` is a page that uses most of them
(its script is checked against the declarations); `scripts/demo` builds a client that loads it
from a server on 127.0.0.1 and starts it.

## Page globals

Defined before the page's own scripts run, afresh at every load of the top-level document. All
are read-only.

| Global | What |
|---|---|
| `window.isKite` | `true`: the page runs in the client |
| `__KITE_INTERNALS__.invoke(cmd, payload?, options?)` | calls a command; returns a promise of its answer |
| `__KITE_INTERNALS__.transformCallback(callback, once?)` | registers a function the client can call (an event listener, a channel); returns its id |
| `__KITE_INTERNALS__.unregisterCallback(id)` | removes it again |
| `__KITE_INTERNALS__.metadata` | `{ currentWindow: { label }, currentWebview: { label } }`, both `"main"` in the main window |
| `__KITE_INTERNALS__.plugins.path` | `{ sep: "/", delimiter: ":" }` |
| `__KITE_INTERNALS__.convertFileSrc(path, protocol?)` | `"{protocol}://localhost/"` + the encoded path; the client serves no `asset` scheme |
| `__KITE_EVENT_PLUGIN_INTERNALS__.unregisterListener(event, eventId)` | drops the page's own callback of a subscription (call `plugin:event\|unlisten` too) |

## Calling a command

```js
const name = await __KITE_INTERNALS__.invoke('plugin:app|name');           // "Quizora"
const size = await __KITE_INTERNALS__.invoke('plugin:window|inner_size', {label: 'main'});
```

`payload` is an object of named arguments (keys in camelCase); it is sent as JSON, and a
`Uint8Array` or `ArrayBuffer` inside it as an array of byte numbers. The promise resolves with
the answer (a JSON value, or an `ArrayBuffer` for raw bytes such as `plugin:image|rgba`) and
rejects with an error text. Besides the errors listed with each command, any command can
reject with:

| Error | When |
|---|---|
| "Command {cmd} not allowed by ACL" | the command is not granted to this page (every command not listed below, such as `plugin:window\|set_title`) |
| "command {command} missing required key {key}" | a required argument is missing |
| "invalid args \`{key}\` for command \`{command}\`: {reason}" | an argument has the wrong type or value |
| "the event loop has been closed" | the client is quitting |

Answers arrive in the order the client finishes them, which is not always the order of the
calls.

)";

constexpr std::string_view kEventsHead = R"(## Events

An event is a name and a JSON payload. To receive one, register a callback and subscribe it:

```js
const handler = __KITE_INTERNALS__.transformCallback((message) => {
  // message: { event, payload, id }, id being the subscription's id
  console.log(message.event, message.payload);
});
const eventId = await __KITE_INTERNALS__.invoke('plugin:event|listen',
    {event: 'kite://resize', target: {kind: 'Window', label: 'main'}, handler});
// later:
__KITE_EVENT_PLUGIN_INTERNALS__.unregisterListener('kite://resize', eventId);
await __KITE_INTERNALS__.invoke('plugin:event|unlisten', {event: 'kite://resize', eventId});
```

Subscriptions end with the document: after a reload, subscribe again.

### Targets

`target` says whom a subscription listens as, and whom `emit_to` addresses:

| `target` | A subscription with it receives |
|---|---|
| `{kind: "Any"}` | every event of its name, however addressed |
| `{kind: "Window", label}` | events addressed to that window (the window events below) or to `AnyLabel` with that label |
| `{kind: "Webview", label}` | events addressed to that web view, or to `AnyLabel` with that label |
| `{kind: "WebviewWindow", label}` | events addressed to that window and web view pair, or to `AnyLabel` with that label |
| `{kind: "AnyLabel", label}` | events addressed to anything with that label |
| `{kind: "App"}` | events addressed to `App` |

An event sent with `plugin:event|emit` reaches every subscription of its name. Event names
use letters, digits and `-`, `/`, `:`, `_` only.

### Events the client raises

The window events are addressed to the window (`{kind: "Window", label: "main"}` or
`{kind: "Any"}` receive them), the drop events to the label `main` (`AnyLabel`), the others to
everyone.

| Event | When | Payload |
|---|---|---|
)";

constexpr std::string_view kMarkdownTail = R"(
## Base directories

The `directory` codes of `plugin:path|resolve_directory`:

| Code | Directory | Code | Directory |
|---|---|---|---|
| 1 | music (`XDG_MUSIC_DIR`) | 13 | 3 + the identifier (`~/.config/com.quizora.quizora`) |
| 2 | cache (`~/.cache`) | 14 | 4 + the identifier |
| 3 | configuration (`~/.config`) | 15 | 5 + the identifier |
| 4 | data (`~/.local/share`) | 16 | 2 + the identifier |
| 5 | local data (as 4) | 17 | 15 + `logs` |
| 6 | documents | 18 | desktop |
| 7 | downloads | 19 | executables (`~/.local/bin`) |
| 8 | pictures | 20 | 4 + `fonts` |
| 9 | public share | 21 | home |
| 10 | videos | 22 | runtime (`XDG_RUNTIME_DIR`) |
| 11 | the application's resources | 23 | templates |
| 12 | temporary files | | |

## What the client does without a command

- Downloads: a download the page starts (a link with `download`, a file the server sends as an
  attachment) is saved into the user's download folder without asking, under a name that does
  not overwrite an existing file.
- Links: a click on a link with `target="_blank"` to an http, https, mailto or tel address
  opens it with the desktop's handler, as `plugin:opener|open_url` does.
- Files dropped on the window never replace the page; they are the drag events above.
- The mouse's back and forward buttons reach the page first, as `mousedown` and `mouseup` events
  with `button` 3 and 4; unless the page cancels the `mouseup`, they then move through its
  history.
- A double click on an element marked `data-kite-drag-region` maximises the window, or
  restores it. (Dragging such an element would move the window through
  `plugin:window|start_dragging`, which the page is not granted: the drag does nothing.)
)";

constexpr std::string_view kTypescriptHead =
    R"(// TypeScript declarations of the Quizora client's bridge, as the application's pages see it.
// Generated by the build target `bridge-docs` from the client's command and grant tables
// (src/bridge/commands/reference.cpp); do not edit. The reference is docs/bridge.md.
//
// Use: /// <reference path="quizora-bridge.d.ts" /> in a script checked by TypeScript; then
// __KITE_INTERNALS__.invoke('plugin:window|inner_size') has the type Promise<QuizoraBridge.Size>.

declare namespace QuizoraBridge {
  /** Physical pixels. */
  interface Position { x: number; y: number }
  /** Physical pixels. */
  interface Size { width: number; height: number }
  interface Monitor {
    name: string | null;
    size: Size;
    position: Position;
    workArea: { position: Position; size: Size };
    scaleFactor: number;
  }
  type Theme = "light" | "dark";
  type BundleType = "deb" | "rpm" | "appimage" | "msi" | "nsis";
  interface WebviewRef { window_label: string; label: string }
  /** An image or a menu object held by the client. */
  type ResourceId = number;
  /** Byte data inside a JSON payload. */
  type Bytes = number[] | Uint8Array | ArrayBuffer;
  /** A code of plugin:path|resolve_directory (docs/bridge.md, "Base directories"). */
  type BaseDirectory =
    1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12 | 13 | 14 | 15 | 16 | 17 | 18 | 19 | 20 |
    21 | 22 | 23;

  /** Whom a subscription listens as, and whom plugin:event|emit_to addresses. */
  type Target =
    | { kind: "Any" }
    | { kind: "App" }
    | { kind: "AnyLabel" | "Window" | "Webview" | "WebviewWindow"; label: string };

  /** A page channel: "__CHANNEL__:" followed by a callback id from transformCallback. */
  type Channel = `__CHANNEL__:${number}`;
  type MenuKind = "Menu" | "MenuItem" | "Predefined" | "Submenu" | "Check" | "Icon";
  /** An existing menu object. */
  type MenuRef = [ResourceId, MenuKind];
  /** An item as menus answer it: resource id, item id, kind. */
  type MenuEntry = [ResourceId, string, MenuKind];
  type ImageValue = ResourceId | { rgba: Bytes; width: number; height: number };
  type PredefinedItem =
    | "Separator" | "Copy" | "Cut" | "Paste" | "SelectAll" | "Undo" | "Redo" | "Minimize"
    | "Maximize" | "Fullscreen" | "Hide" | "HideOthers" | "ShowAll" | "CloseWindow" | "Quit"
    | "About" | "Services" | "BringAllToFront"
    | { About: AboutMetadata | null };
  interface AboutMetadata {
    name?: string; version?: string; shortVersion?: string; authors?: string[];
    comments?: string; copyright?: string; license?: string; website?: string;
    websiteLabel?: string; credits?: string; icon?: ImageValue;
  }
  /** A new item: its keys say what it is (item: predefined, items: submenu, checked: check
   * item, icon: icon item, else a plain item). */
  interface MenuItemOptions {
    id?: string;
    text?: string;
    enabled?: boolean;
    accelerator?: string;
    checked?: boolean;
    icon?: ImageValue;
    item?: PredefinedItem;
    items?: MenuItemEntry[];
    handler?: Channel;
  }
  type MenuItemEntry = MenuRef | MenuItemOptions;
  type PopupPosition = Position | { Physical: Position } | { Logical: Position };

  interface InvokeOptions { headers?: Record<string, string> | [string, string][] | Headers }

  /** What a listener's callback receives. */
  interface EventMessage<P = unknown> { event: string; payload: P; id: number }

  /** Every command the client grants the application's pages: its payload and its answer. */
  interface Commands {
)";

constexpr std::string_view kTypescriptMiddle = R"(  }

  /** The events the client raises, and their payloads. */
  interface Events {
)";

constexpr std::string_view kTypescriptTail = R"(  }

  type Command = keyof Commands;
  type Args<C extends Command> = Commands[C]["args"];
  type Answer<C extends Command> = Commands[C]["answer"];
  /** The payload may be left out when every argument is optional. */
  type InvokeRest<C extends Command> = {} extends Args<C>
    ? [payload?: Args<C>, options?: InvokeOptions]
    : [payload: Args<C>, options?: InvokeOptions];

  interface Internals {
    invoke<C extends Command>(cmd: C, ...rest: InvokeRest<C>): Promise<Answer<C>>;
    transformCallback<T = any>(callback?: (data: T) => unknown, once?: boolean): number;
    unregisterCallback(id: number): void;
    runCallback(id: number, data: unknown): void;
    convertFileSrc(filePath: string, protocol?: string): string;
    readonly callbacks: Map<number, (data: unknown) => unknown>;
    readonly metadata: {
      readonly currentWindow: { readonly label: string };
      readonly currentWebview: { readonly label: string };
    };
    readonly plugins: { readonly path: { readonly sep: "/"; readonly delimiter: ":" } };
  }

  interface EventPluginInternals {
    unregisterListener(event: string, eventId: number): void;
  }
}

/** true in the client's pages. */
declare var isKite: true | undefined;
declare var __KITE_INTERNALS__: QuizoraBridge.Internals;
declare var __KITE_EVENT_PLUGIN_INTERNALS__: QuizoraBridge.EventPluginInternals;
)";

}  // namespace

std::span<const GroupDoc> groups() { return kGroups; }
std::span<const CommandDoc> commands() { return kCommands; }
std::span<const EventDoc> events() { return kEvents; }

std::vector<std::string> granted_commands() {
  // The address only shapes the grants' page pattern, not which commands they name.
  auto data = settings::resolve_capabilities(
      settings::shipped_catalogue(), {settings::shipped_capability("https://app.quizora.com/")});
  std::vector<std::string> names;
  if (!data) return names;
  for (const auto& [command, grants] : data->allowed) {
    if (!grants.empty() && !data->denied.contains(command)) names.push_back(command);
  }
  return names;
}

std::vector<std::string> mismatches(const std::vector<std::string>& granted) {
  std::vector<std::string> problems;
  std::set<std::string, std::less<>> wanted(granted.begin(), granted.end());
  std::set<std::string, std::less<>> described;
  for (const auto& doc : kCommands) {
    if (!described.emplace(doc.command).second) {
      problems.push_back("described twice: " + std::string(doc.command));
    }
    if (!wanted.contains(doc.command)) {
      problems.push_back("described but not granted: " + std::string(doc.command));
    }
    auto group = group_of(doc.command);
    if (std::none_of(std::begin(kGroups), std::end(kGroups),
                     [&](const GroupDoc& g) { return g.group == group; })) {
      problems.push_back("no group description for: " + std::string(doc.command));
    }
  }
  for (const auto& name : granted) {
    if (!described.contains(name)) problems.push_back("granted but not described: " + name);
  }
  return problems;
}

std::string markdown() {
  std::string out(kMarkdownHead);
  out += "## Commands\n\n";
  out += "Every command below is granted to the application's pages; no other is.\n\n";
  for (const auto& group : kGroups) {
    out += "- [" + std::string(group.title) + "](#" + anchor(group.title) +
           "): `plugin:" + std::string(group.group) + "|...`\n";
  }
  for (const auto& group : kGroups) {
    out += "\n### " + std::string(group.title) + "\n\n";
    out += std::string(group.summary) + "\n\n";
    out += "| Command | Arguments | Answer | Errors |\n|---|---|---|---|\n";
    for (const auto& doc : kCommands) {
      if (group_of(doc.command) != group.group) continue;
      std::string arguments = doc.args_type == kNone ? "none" : "`" + cell(doc.args_type) + "`";
      if (!doc.arguments.empty()) arguments += "<br>" + cell(doc.arguments);
      std::string answer = "`" + cell(doc.answer_type) + "`";
      if (!doc.answer.empty() && doc.answer != answer) answer += "<br>" + cell(doc.answer);
      out += "| `" + cell(doc.command) + "` | " + arguments + " | " + answer + " | " +
             cell(doc.errors) + " |\n";
    }
  }
  out += "\n";
  out += kEventsHead;
  for (const auto& event : kEvents) {
    std::string payload = "`" + cell(event.payload_type) + "`";
    if (event.payload != payload) payload += "<br>" + cell(event.payload);
    out += "| `" + cell(event.name) + "` | " + cell(event.when) + " | " + payload + " |\n";
  }
  out += kMarkdownTail;
  return out;
}

std::string typescript() {
  std::string out(kTypescriptHead);
  for (const auto& group : kGroups) {
    out += "    // " + std::string(group.title) + "\n";
    for (const auto& doc : kCommands) {
      if (group_of(doc.command) != group.group) continue;
      // No arguments: an empty object, or none at all.
      std::string args =
          doc.args_type == kNone ? "Record<string, never>" : std::string(doc.args_type);
      out += "    \"" + std::string(doc.command) + "\": { args: " + args +
             "; answer: " + std::string(doc.answer_type) + " };\n";
    }
  }
  out += kTypescriptMiddle;
  for (const auto& event : kEvents) {
    out += "    \"" + std::string(event.name) + "\": " + std::string(event.payload_type) + ";\n";
  }
  out += kTypescriptTail;
  return out;
}

}  // namespace quizora::bridge::reference
