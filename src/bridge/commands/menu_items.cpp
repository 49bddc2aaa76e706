/*
 * Turns the JSON that describes menus into typed values, and label and accelerator text into the
 * forms GTK reads; no widget is built here. A list goes through parse_item_entries to
 * parse_item_entry, which yields either a reference to an existing object or, through
 * parse_item_options, a new description whose own items go back to parse_item_entries. A
 * thread-local counter in parse_item_options bounds that recursion. Failures travel up as Result
 * errors, gaining key names on some of the levels they cross, and the first one ends the whole
 * parse.
 */
#include "bridge/commands/menu_items.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "bridge/commands/resource_args.h"

namespace quizora::bridge::commands {
namespace {

using Json = nlohmann::json;

// Read in both directions, by parse_menu_kind and menu_kind_name. The order of the rows is also
// the order in which an unknown kind's error lists the choices.
constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKinds{{
    {MenuKind::Menu, "Menu"},
    {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Predefined, "Predefined"},
    {MenuKind::Submenu, "Submenu"},
    {MenuKind::Check, "Check"},
    {MenuKind::Icon, "Icon"},
}};

// The names are matched exactly, case included, so "Copy" is found and "copy" is not. Row order
// shows up in the error text for an unknown name.
constexpr std::array<std::pair<PredefinedAction, std::string_view>, 18> kPredefined{{
    {PredefinedAction::Separator, "Separator"},
    {PredefinedAction::Copy, "Copy"},
    {PredefinedAction::Cut, "Cut"},
    {PredefinedAction::Paste, "Paste"},
    {PredefinedAction::SelectAll, "SelectAll"},
    {PredefinedAction::Undo, "Undo"},
    {PredefinedAction::Redo, "Redo"},
    {PredefinedAction::Minimize, "Minimize"},
    {PredefinedAction::Maximize, "Maximize"},
    {PredefinedAction::Fullscreen, "Fullscreen"},
    {PredefinedAction::Hide, "Hide"},
    {PredefinedAction::HideOthers, "HideOthers"},
    {PredefinedAction::ShowAll, "ShowAll"},
    {PredefinedAction::CloseWindow, "CloseWindow"},
    {PredefinedAction::Quit, "Quit"},
    {PredefinedAction::About, "About"},
    {PredefinedAction::Services, "Services"},
    {PredefinedAction::BringAllToFront, "BringAllToFront"},
}};

// "unknown variant `{name}`, expected one of `A`, `B`, ..."
template <class Table>
Error unknown_variant(std::string_view name, const Table& table) {
  // For the name "Foo" and kKinds this gives: unknown variant `Foo`, expected one of `Menu`,
  // `MenuItem`, and so on to `Icon`.
  std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i) text += ", ";
    text.append("`").append(table[i].second).append("`");
  }
  return Error{text};
}

// Wrapping at several levels puts the innermost key first: a bad name in an About item ends in "at
// key `name` at key `item`".
Error in_key(std::string_view key, const Error& error) {
  return Error{error.message + " at key `" + std::string(key) + "`"};
}

// The pointer refers into `object`, so it is good only while that value lives unchanged. A member
// that is present but null still gives a non-null pointer, which is why callers test is_null
// themselves.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Reads an optional member; null counts as absent.
template <class T>
Result<void> read_member(const Json& object, std::string_view key, std::optional<T>& out) {
  const Json* value = member(object, key);
  // `out` is left untouched here, so a caller sees an empty optional both for a missing key and
  // for an explicit null.
  if (!value || value->is_null()) return {};
  // Every type other than bool takes the string branch, so a new T that is not read from a JSON
  // string needs its own branch here.
  if constexpr (std::is_same_v<T, bool>) {
    if (!value->is_boolean()) return std::unexpected(in_key(key, type_error(*value, "a boolean")));
  } else {
    if (!value->is_string()) return std::unexpected(in_key(key, type_error(*value, "a string")));
  }
  out = value->get<T>();
  return {};
}

// Null gives empty information rather than an error, so {"About": null} is accepted. Keys that are
// not looked up below are ignored.
Result<AboutInfo> parse_about(const Json& value) {
  AboutInfo about;
  if (value.is_null()) return about;
  if (!value.is_object()) return std::unexpected(type_error(value, "the about information"));
  // Pairs each JSON key with the address of the field it fills, so one loop handles all the plain
  // string members. A new string field needs just a new row.
  for (auto [key, field] :
       std::initializer_list<std::pair<const char*, std::optional<std::string>*>>{
           {"name", &about.name},
           {"version", &about.version},
           {"shortVersion", &about.short_version},
           {"comments", &about.comments},
           {"copyright", &about.copyright},
           {"license", &about.license},
           {"website", &about.website},
           {"websiteLabel", &about.website_label},
           {"credits", &about.credits},
       }) {
    if (auto read = read_member(value, key, *field); !read) return std::unexpected(read.error());
  }
  if (const Json* authors = member(value, "authors"); authors && !authors->is_null()) {
    if (!authors->is_array()) {
      return std::unexpected(in_key("authors", type_error(*authors, "an array of strings")));
    }
    for (const auto& author : *authors) {
      if (!author.is_string()) {
        return std::unexpected(in_key("authors", type_error(author, "a string")));
      }
      about.authors.push_back(author.get<std::string>());
    }
  }
  if (const Json* icon = member(value, "icon"); icon && !icon->is_null()) {
    // The parse only checks that the value has a usable form. Its result is dropped, and the JSON
    // itself is what gets assigned below.
    if (auto image = parse_image_value(*icon); !image) {
      return std::unexpected(in_key("icon", image.error()));
    }
    about.icon = *icon;
  }
  return about;
}

// Guesses the kind of a description that does not name one, from which keys are present. The order
// decides mixed cases: with both "items" and "icon" the result is Submenu, since a submenu may
// carry an icon. Values are not looked at, so "checked": null still gives Check. Menu is never the
// answer.
MenuKind inferred_kind(const Json& object) {
  if (object.contains("item")) return MenuKind::Predefined;
  if (object.contains("items")) return MenuKind::Submenu;
  if (object.contains("checked")) return MenuKind::Check;
  if (object.contains("icon")) return MenuKind::Icon;
  return MenuKind::MenuItem;
}

// Tells one reference such as [3, "Check"] from a list. A list of two references, [[3, "Check"],
// [4, "Icon"]], does not match because its first element is an array, not a number.
bool looks_like_ref(const Json& value) {
  return value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_string();
}

// The cast to unsigned char is required: std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A key of an accelerator in GTK's key names, or "" when unknown.
std::string gtk_key(std::string_view key) {
  // Lowercasing first makes the lookup ignore case, so all comparisons and the kNamed table below
  // must use lower case. Single characters are settled first, then the "KeyA" and "Digit5" forms,
  // then function keys, then names.
  std::string k = lower(key);
  if (k.size() == 1) {
    unsigned char c = static_cast<unsigned char>(k[0]);
    if (std::isalnum(c)) return k;
    static constexpr std::array<std::pair<char, const char*>, 12> kPunctuation{{
        {'-', "minus"},
        {'=', "equal"},
        {'+', "plus"},
        {',', "comma"},
        {'.', "period"},
        {'/', "slash"},
        {'\\', "backslash"},
        {';', "semicolon"},
        {'\'', "apostrophe"},
        {'`', "grave"},
        {'[', "bracketleft"},
        {']', "bracketright"},
    }};
    for (auto [ch, name] : kPunctuation) {
      if (ch == k[0]) return name;
    }
    return "";
  }
  // "KeyA" has become "keya" by now, and its fourth character, "a", is the GTK name.
  if (k.size() == 4 && k.starts_with("key") && std::isalpha(static_cast<unsigned char>(k[3]))) {
    return k.substr(3);
  }
  if (k.size() == 6 && k.starts_with("digit") && std::isdigit(static_cast<unsigned char>(k[5]))) {
    return k.substr(5);
  }
  // A lone "f" was already returned as a letter above, so two or three characters starting with
  // "f" can only be a function key. No name in kNamed has that shape; adding one would need a
  // change here, because this block always returns.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    for (char c : k.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return "";
      n = n * 10 + (c - '0');
    }
    // For "f12" the loop gives 1, then 1 * 10 + 2 = 12, hence "F12". "f25" is out of range, and
    // "f05" is refused for its leading zero although it counts to 5.
    if (n >= 1 && n <= 24 && k[1] != '0') return std::string("F").append(std::to_string(n));
    return "";
  }
  // Several spellings may map to one GTK key, such as "esc" and "escape". The right-hand names are
  // case-sensitive in GTK, so keep their capitals.
  static constexpr std::array<std::pair<std::string_view, const char*>, 33> kNamed{{
      {"space", "space"},
      {"tab", "Tab"},
      {"enter", "Return"},
      {"return", "Return"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"arrowup", "Up"},
      {"down", "Down"},
      {"arrowdown", "Down"},
      {"left", "Left"},
      {"arrowleft", "Left"},
      {"right", "Right"},
      {"arrowright", "Right"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"equal", "equal"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"backslash", "backslash"},
      {"semicolon", "semicolon"},
      {"quote", "apostrophe"},
      {"backquote", "grave"},
      {"printscreen", "Print"},
  }};
  for (auto [name, gtk] : kNamed) {
    if (name == k) return gtk;
  }
  if (k == "bracketleft") return "bracketleft";
  if (k == "bracketright") return "bracketright";
  return "";
}

}  // namespace

// --- Kinds ---

Result<MenuKind> parse_menu_kind(const Json& value) {
  if (!value.is_string()) return std::unexpected(type_error(value, "a menu object kind"));
  const auto& name = value.get_ref<const std::string&>();
  for (auto [kind, text] : kKinds) {
    if (text == name) return kind;
  }
  return std::unexpected(unknown_variant(name, kKinds));
}

// The inverse of parse_menu_kind. The empty result is reached only by a kind that has no row in
// kKinds, so a new kind must be added to the table too.
std::string_view menu_kind_name(MenuKind kind) {
  for (auto [k, text] : kKinds) {
    if (k == kind) return text;
  }
  return "";
}

// Menu is the one kind that cannot be an entry of another menu; a Submenu takes that role and
// counts as an item.
bool is_item_kind(MenuKind kind) { return kind != MenuKind::Menu; }

// --- Predefined items ---

Result<PredefinedItem> parse_predefined(const Json& value) {
  // Two forms are read: a bare name such as "Copy", or an object with exactly one member whose key
  // is the name and whose value is the payload, such as {"About": {...}}.
  std::string name;
  const Json* payload = nullptr;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1) {
    name = value.begin().key();
    // Points into `value`, so it must not be kept beyond this call.
    payload = &value.begin().value();
  } else {
    return std::unexpected(type_error(value, "a predefined menu item"));
  }
  PredefinedItem item;
  auto found = std::find_if(kPredefined.begin(), kPredefined.end(),
                            [&](const auto& entry) { return entry.second == name; });
  if (found == kPredefined.end()) return std::unexpected(unknown_variant(name, kPredefined));
  item.action = found->first;
  // Only About reads its payload; for the other actions it is ignored whatever its type. A bare
  // "About" leaves item.about at its default.
  if (payload && item.action == PredefinedAction::About) {
    auto about = parse_about(*payload);
    if (!about) return std::unexpected(about.error());
    item.about = std::move(*about);
  }
  return item;
}

// The app name appears only in the Hide, Quit and About labels; the rest are fixed text.
std::string predefined_label(PredefinedAction action, std::string_view app_name) {
  std::string app(app_name);
  switch (action) {
    case PredefinedAction::Separator:
      return "";
    case PredefinedAction::Copy:
      return "Copy";
    case PredefinedAction::Cut:
      return "Cut";
    case PredefinedAction::Paste:
      return "Paste";
    case PredefinedAction::SelectAll:
      return "Select All";
    case PredefinedAction::Undo:
      return "Undo";
    case PredefinedAction::Redo:
      return "Redo";
    case PredefinedAction::Minimize:
      return "Minimize";
    case PredefinedAction::Maximize:
      return "Maximize";
    case PredefinedAction::Fullscreen:
      return "Fullscreen";
    case PredefinedAction::Hide:
      return "Hide " + app;
    case PredefinedAction::HideOthers:
      return "Hide Others";
    case PredefinedAction::ShowAll:
      return "Show All";
    case PredefinedAction::CloseWindow:
      return "Close Window";
    case PredefinedAction::Quit:
      return "Quit " + app;
    case PredefinedAction::About:
      return "About " + app;
    case PredefinedAction::Services:
      return "Services";
    case PredefinedAction::BringAllToFront:
      return "Bring All to Front";
  }
  return "";
}

// --- Item descriptions ---

Result<ItemOptions> parse_item_options(MenuKind kind, const Json& options) {
  // Nested item lists are read recursively; their depth is bounded before the stack is.
  static thread_local int nesting = 0;
  // The destructor lowers the count on every way out, including the many early error returns. A
  // missed decrement would stay in the thread-local counter and make later, shallow menus fail.
  struct Nested {
    Nested() { ++nesting; }
    ~Nested() { --nesting; }
  } nested;
  // The outermost call counts as 1, so the object itself plus kMaxMenuDepth levels below it are
  // accepted, and one level more is refused before its items are read.
  if (nesting > kMaxMenuDepth + 1) {
    return fail("menus cannot nest more than " + std::to_string(kMaxMenuDepth) + " levels deep");
  }
  ItemOptions out;
  out.kind = kind;
  // No options at all means the defaults of ItemOptions. A predefined item cannot do without them,
  // since its action comes from `item`.
  if (options.is_null()) {
    if (kind == MenuKind::Predefined) return fail("missing field `item`");
    return out;
  }
  if (!options.is_object())
    return std::unexpected(type_error(options, "the options of a menu object"));

  // Read into optionals first, so that an absent member can be told from a given one before the
  // defaults are applied.
  std::optional<std::string> text;
  std::optional<bool> enabled, checked;
  if (auto read = read_member(options, "id", out.id); !read) return std::unexpected(read.error());
  if (auto read = read_member(options, "text", text); !read) return std::unexpected(read.error());
  if (auto read = read_member(options, "enabled", enabled); !read)
    return std::unexpected(read.error());
  if (auto read = read_member(options, "checked", checked); !read)
    return std::unexpected(read.error());
  if (auto read = read_member(options, "accelerator", out.accelerator); !read) {
    return std::unexpected(read.error());
  }
  if (auto read = read_member(options, "handler", out.handler); !read) {
    return std::unexpected(read.error());
  }
  // An explicit empty text counts as given, so "text": "" differs from no text, for which a
  // predefined item shows its own label.
  out.has_text = text.has_value();
  out.text = text.value_or("");
  out.enabled = enabled.value_or(true);
  out.checked = checked.value_or(false);
  // The converted accelerator is thrown away: this only rejects bad text early. out.accelerator
  // keeps the spelling the page sent, so whoever hands it to GTK must convert it again.
  if (out.accelerator) {
    if (auto accel = gtk_accelerator(*out.accelerator); !accel) {
      return std::unexpected(in_key("accelerator", accel.error()));
    }
  }

  if (kind == MenuKind::Predefined) {
    // An explicit null is found as a member, so it fails in parse_predefined as a wrong type
    // instead of as a missing field.
    const Json* item = member(options, "item");
    if (!item) return fail("missing field `item`");
    auto predefined = parse_predefined(*item);
    if (!predefined) return std::unexpected(in_key("item", predefined.error()));
    out.predefined = std::move(*predefined);
  }
  // For other kinds an "icon" member is neither checked nor stored.
  if (kind == MenuKind::Icon || kind == MenuKind::Submenu) {
    if (const Json* icon = member(options, "icon"); icon && !icon->is_null()) {
      // Checks the form only. A resource id passes if it reads as a u32; whether such a resource
      // exists is not looked up here.
      if (auto image = parse_image_value(*icon); !image) {
        return std::unexpected(in_key("icon", image.error()));
      }
      out.icon = *icon;
    }
  }
  // The recursive step. Nested items are fully parsed before this object is returned, and an error
  // inside them passes up without an "items" key added.
  if (kind == MenuKind::Menu || kind == MenuKind::Submenu) {
    if (const Json* items = member(options, "items"); items && !items->is_null()) {
      auto entries = parse_item_entries(*items);
      if (!entries) return std::unexpected(entries.error());
      out.items = std::move(*entries);
    }
  }
  return out;
}

// An array is always taken as a reference to an existing object, an object as the description of a
// new one. The kind in a reference is the caller's claim; it is not compared with the resource
// here.
Result<ItemEntry> parse_item_entry(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 2) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected a menu object reference [rid, kind]");
    }
    auto rid = read_u32(value[0]);
    if (!rid) return std::unexpected(rid.error());
    auto kind = parse_menu_kind(value[1]);
    if (!kind) return std::unexpected(kind.error());
    return ItemRef{*rid, *kind};
  }
  if (!value.is_object()) {
    return std::unexpected(
        type_error(value, "a menu object reference [rid, kind] or item options"));
  }
  auto options = parse_item_options(inferred_kind(value), value);
  if (!options) return std::unexpected(options.error());
  return std::move(*options);
}

Result<std::vector<ItemEntry>> parse_item_entries(const Json& value) {
  // This test must come before the list is walked: [3, "Submenu"] is itself an array, and would
  // otherwise be read as the two entries 3 and "Submenu", both invalid.
  if (looks_like_ref(value)) {
    auto single = parse_item_entry(value);
    if (!single) return std::unexpected(single.error());
    std::vector<ItemEntry> one;
    one.push_back(std::move(*single));
    return one;
  }
  if (!value.is_array()) return std::unexpected(type_error(value, "an array of menu items"));
  std::vector<ItemEntry> entries;
  // Order is kept, and an empty array gives an empty list. One bad element fails the whole list,
  // so callers never get part of it.
  for (const auto& element : value) {
    auto entry = parse_item_entry(element);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// --- Images ---

Result<ImageValue> parse_image_value(const Json& value) {
  // A number is passed through as a resource id, without looking the resource up.
  if (value.is_number()) {
    auto rid = read_u32(value);
    if (!rid) return std::unexpected(rid.error());
    return *rid;
  }
  if (value.is_object() && value.contains("rgba")) {
    for (const char* key : {"rgba", "width", "height"}) {
      if (!value.contains(key)) return fail(std::string("missing field `") + key + "`");
    }
    auto rgba = read_byte_array(value["rgba"]);
    if (!rgba) return std::unexpected(in_key("rgba", rgba.error()));
    auto width = read_u32(value["width"]);
    if (!width) return std::unexpected(in_key("width", width.error()));
    auto height = read_u32(value["height"]);
    if (!height) return std::unexpected(in_key("height", height.error()));
    auto image = make_image(std::move(*rgba), *width, *height);
    if (!image) return std::unexpected(image.error());
    return std::move(*image);
  }
  // Caught apart from the general type error so that a path or the bytes of an image file get a
  // message naming the forms that do work.
  if (value.is_string() || value.is_array()) {
    return fail("decoding image files is not supported; use an image resource id or RGBA data");
  }
  return std::unexpected(type_error(value, "an image resource id or {rgba, width, height}"));
}

// --- Popup positions ---

Result<std::optional<PopupPosition>> parse_popup_position(const Json& value) {
  // Success with an empty optional, not an error: popup_menu then opens at the pointer.
  if (value.is_null()) return std::optional<PopupPosition>();
  const Json* point = &value;
  bool logical = false;
  // Accepts {"Logical": {"x": 10, "y": 20}}, the same with "Physical", and a bare {"x": 10, "y":
  // 20}, which counts as physical.
  if (value.is_object() && value.size() == 1 &&
      (value.contains("Physical") || value.contains("Logical"))) {
    logical = value.contains("Logical");
    point = &value.begin().value();
  }
  if (!point->is_object()) return std::unexpected(type_error(*point, "a position {x, y}"));
  PopupPosition position;
  position.logical = logical;
  for (auto [key, out] : {std::pair{"x", &position.x}, std::pair{"y", &position.y}}) {
    const Json* coordinate = member(*point, key);
    if (!coordinate) return fail(std::string("missing field `") + key + "`");
    if (!coordinate->is_number()) {
      return std::unexpected(in_key(key, type_error(*coordinate, "a number")));
    }
    *out = coordinate->get<double>();
  }
  return std::optional<PopupPosition>(position);
}

// --- Labels and accelerators ---

std::string mnemonic_label(std::string_view text) {
  // Converts "&" mnemonics to the "_" ones of GTK: "&File" becomes "_File", "Save && Quit" becomes
  // "Save & Quit" and "a_b" becomes "a__b". An "&" at the very end has nothing to mark and stays
  // as it is.
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      // GTK reads a single underscore as a mnemonic mark, so a literal one has to be doubled.
      out += "__";
    } else if (c == '&' && i + 1 < text.size()) {
      if (text[i + 1] == '&') {
        out += '&';
      } else {
        out += '_';
        continue;  // the next character is the mnemonic
      }
      // Reached only for "&&"; skips the second "&", which would otherwise start a mnemonic.
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> gtk_accelerator(std::string_view text) {
  auto invalid = [&](std::string why) {
    return fail("invalid accelerator `" + std::string(text) + "`: " + why);
  };
  // Split at "+"; a "+" that is the key itself comes last, as in "Ctrl++".
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In "Ctrl++" the first "+" splits, and the second is last with nothing collected, so it
    // becomes the key. In "Ctrl+" the last "+" follows "Ctrl", so it splits and leaves an empty
    // key, refused below.
    if (text[i] == '+' && !(i + 1 == text.size() && current.empty())) {
      tokens.push_back(current);
      current.clear();
    } else {
      current += text[i];
    }
  }
  tokens.push_back(current);
  for (auto& token : tokens) {
    auto first = token.find_first_not_of(' ');
    auto last = token.find_last_not_of(' ');
    // A token of spaces alone becomes empty. Spaces around names are allowed, as in "Ctrl + A".
    token = first == std::string::npos ? "" : token.substr(first, last - first + 1);
  }
  if (tokens.size() == 1 && tokens[0].empty()) return invalid("it is empty");

  // Flags rather than a list, so repeated modifiers collapse and the output order is fixed:
  // "Shift+Ctrl+KeyA" gives "<Control><Shift>a".
  bool control = false, shift = false, alt = false, super = false;
  // Every token but the last must be a modifier. The bound i + 1 < size leaves the last one for
  // the key.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string m = lower(tokens[i]);
    // The "command or control" spellings mean Control here, while plain "cmd" or "command" gives
    // Super below.
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "cmdorcontrol" ||
        m == "commandorcontrol" || m == "commandorctrl") {
      control = true;
    } else if (m == "shift") {
      shift = true;
    } else if (m == "alt" || m == "option") {
      alt = true;
    } else if (m == "super" || m == "cmd" || m == "command" || m == "meta") {
      super = true;
    } else {
      return invalid("unknown modifier `" + tokens[i] + "`");
    }
  }
  const std::string& key = tokens.back();
  if (key.empty()) return invalid("it names no key");
  std::string name = gtk_key(key);
  if (name.empty()) return invalid("unknown key `" + key + "`");
  std::string out;
  if (control) out += "<Control>";
  if (shift) out += "<Shift>";
  if (alt) out += "<Alt>";
  if (super) out += "<Super>";
  return out + name;
}

}  // namespace quizora::bridge::commands
