#pragma once

// What the page sends to describe menus and their items, read into plain records, and the small
// text rules of menu labels and accelerators. No GTK here.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/commands/resources.h"
#include "platform/error.h"

namespace quizora::bridge::commands {

enum class MenuKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };

// How deep menus may nest: submenus inside submenus, counted from the menu.
inline constexpr int kMaxMenuDepth = 32;

Result<MenuKind> parse_menu_kind(const nlohmann::json& value);
std::string_view menu_kind_name(MenuKind kind);
// The kinds that can be items of a menu or submenu (all but Menu).
bool is_item_kind(MenuKind kind);

enum class PredefinedAction {
  Separator,
  Copy,
  Cut,
  Paste,
  SelectAll,
  Undo,
  Redo,
  Minimize,
  Maximize,
  Fullscreen,
  Hide,
  HideOthers,
  ShowAll,
  CloseWindow,
  Quit,
  About,
  Services,
  BringAllToFront,
};

// The about information of an "About" item; absent fields fall back to the program's own.
struct AboutInfo {
  std::optional<std::string> name, version, short_version, comments, copyright, license, website,
      website_label, credits;
  std::vector<std::string> authors;
  std::optional<nlohmann::json> icon;  // an image value, see parse_image_value
  std::optional<Image> icon_image;     // that image, found when the item is made
};

struct PredefinedItem {
  PredefinedAction action = PredefinedAction::Separator;
  AboutInfo about;
};

// "Copy", {"Copy": null}, {"About": null} or {"About": {about information}}. Any other name
// fails with "unknown variant `{name}`, expected one of `Separator`, `Copy`, ...".
Result<PredefinedItem> parse_predefined(const nlohmann::json& value);
// The label shown when the page gives none ("" for a separator).
std::string predefined_label(PredefinedAction action, std::string_view app_name);

// An item the page already created: [rid, kind].
struct ItemRef {
  ResourceId rid = 0;
  MenuKind kind = MenuKind::MenuItem;
};

// A menu object to create: the options of `new`, or an item described inline in `items`.
struct ItemOptions;
using ItemEntry = std::variant<ItemRef, ItemOptions>;

struct ItemOptions {
  MenuKind kind = MenuKind::MenuItem;
  std::optional<std::string> id;
  std::string text;  // "" when not given
  bool has_text = false;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<PredefinedItem> predefined;
  std::optional<nlohmann::json> icon;  // an image value
  std::optional<std::string> handler;  // a page channel, "__CHANNEL__:{id}"
  std::vector<ItemEntry> items;        // of a menu or submenu
};

// The options of `new` for an object of `kind` (null means none). Descriptions nested more
// than kMaxMenuDepth deep are refused.
Result<ItemOptions> parse_item_options(MenuKind kind, const nlohmann::json& options);
// One element of `items`: [rid, kind], or an object whose keys say what it is ("item": a
// predefined item, "items": a submenu, "checked": a check item, "icon": an icon item, else a
// plain item).
Result<ItemEntry> parse_item_entry(const nlohmann::json& value);
// The `items` argument: an array of entries, or a single [rid, kind].
Result<std::vector<ItemEntry>> parse_item_entries(const nlohmann::json& value);

// An image value: a resource id, or an object {rgba, width, height}. Paths and encoded bytes
// would need decoding, which this build does not do.
using ImageValue = std::variant<ResourceId, Image>;
Result<ImageValue> parse_image_value(const nlohmann::json& value);

// Where a popup opens, relative to its window: {x, y} in physical pixels, or {"Physical":
// {x, y}} / {"Logical": {x, y}}. Null means at the pointer.
struct PopupPosition {
  double x = 0, y = 0;
  bool logical = false;
};
Result<std::optional<PopupPosition>> parse_popup_position(const nlohmann::json& value);

// A label with "&" mnemonics ("&File", "&&" for a literal "&") as GTK writes it ("_File";
// underscores doubled).
std::string mnemonic_label(std::string_view text);

// An accelerator such as "CmdOrCtrl+Shift+S" or "Alt+F4" in GTK's notation
// ("<Control><Shift>s"). Fails with "invalid accelerator `{text}`: {why}".
Result<std::string> gtk_accelerator(std::string_view text);

}  // namespace quizora::bridge::commands
