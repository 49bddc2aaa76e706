// The group "menu": menus, submenus and items as resources of the calling web view, shown as a
// window's menu bar, as the menu bar of every window (the application menu) or as a popup.

#include <algorithm>
#include <map>

#include "bridge/args.h"
#include "bridge/channels.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/menu_gtk.h"
#include "bridge/commands/menu_items.h"
#include "bridge/commands/resource_args.h"
#include "bridge/commands/resources.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {
namespace {

using Json = nlohmann::json;
// What a command answers: a value, or (for long lists) the JSON text it wrote itself.
struct Text {
  // Explicit, so that a returned string such as an item's label cannot turn into a Text by itself.
  // It becomes a Json string value and is quoted and escaped as usual.
  explicit Text(std::string json) : json(std::move(json)) {}
  std::string json;
};
using Answer = Result<std::variant<Json, Text>>;
using NodePtr = std::shared_ptr<MenuNode>;
using Kinds = std::initializer_list<MenuKind>;

constexpr Kinds kContainers{MenuKind::Menu, MenuKind::Submenu};
// Submenu stands in both lists, because it holds items and is itself placed in a menu. Menu is
// missing here, so the commands that read or set an item's text or enabled state refuse one.
constexpr Kinds kItems{MenuKind::MenuItem, MenuKind::Predefined, MenuKind::Submenu, MenuKind::Check,
                       MenuKind::Icon};

// The form in which the page receives an existing item: [rid, id, kind name]. MenuService::items
// writes the same form by hand, so a change here has to be made there too.
Json triple(const MenuNode& node) {
  return Json::array({node.rid(), node.id(), menu_kind_name(node.kind())});
}

// The readers of single values know what is wrong but not which argument they were given. This
// adds the command and the key to their message and passes a good value through unchanged.
template <class T>
Result<T> wrapped(const Invoke& invoke, std::string_view key, Result<T> read) {
  if (!read) return std::unexpected(detail::invalid_argument(invoke, key, read.error().message));
  return read;
}

// A JSON argument; `required` decides whether a missing one fails.
Result<const Json*> json_arg(const Invoke& invoke, std::string_view key, bool required) {
  auto value = detail::argument(invoke, key, required);
  if (!value) return std::unexpected(value.error());
  // For an optional argument an explicit null counts as missing, so callers have one null pointer
  // to test. For a required one the null value is handed on, and the reader of that argument
  // decides about it.
  if (*value && (*value)->is_null() && !required) return nullptr;
  return *value;
}

// Runs the menu commands on the main thread, which is why its members have no lock. Menu nodes are
// shared: the resource tables hold them under their ids, and containers, menu bars and app_menu_
// keep their own references. Most commands follow one path: find the node by rid, read the other
// arguments, then change the node, so that a bad argument leaves the menu as it was. The channel
// service is held by reference and has to outlive this object.
class MenuService : public CommandGroup {
 public:
  MenuService(std::shared_ptr<ResourceTables> tables, ChannelService& channels)
      : tables_(std::move(tables)), channels_(channels) {}
  std::string_view name() const override { return "menu"; }

  Result<void> initialise(shell::ShellHandle handle, const Json&) override {
    shell_ = handle;
    const auto& settings = handle.settings();
    // Handed to each node when it is initialised, so initialise has to run before the first menu
    // is made.
    app_name_ = settings.product_name.value_or(settings.package.name);
    return {};
  }

  void window_created(shell::Window& window) override {
    // Covers windows opened after the application menu was set; set_as_app_menu itself covers
    // those already open.
    if (app_menu_) install(window, app_menu_, true);
  }

  void window_event(shell::Window& window, shell::WindowEvent event) override {
    // Without this a later window with the same label would find the old window's bar in the map.
    // The bar is just dropped here, whereas install first calls remove on a window that is still
    // in use.
    if (event == shell::WindowEvent::Destroyed) bars_.erase(window.label);
  }

  void loop_event(shell::LoopEvent event) override {
    if (event != shell::LoopEvent::Exit) return;
    // Releases the bars and the service's own reference to the application menu when the loop
    // exits, rather than when the service is destroyed.
    bars_.clear();
    app_menu_.reset();
  }

  bool handle_command(Invoke& invoke) override;

 private:
  using Command = Answer (MenuService::*)(const Invoke&);
  static const std::map<std::string, Command, std::less<>>& commands();

  Answer create(const Invoke& invoke);
  Answer create_default(const Invoke& invoke);
  Answer append(const Invoke& invoke) { return add_items(invoke, false, true); }
  Answer prepend(const Invoke& invoke) { return add_items(invoke, false, false); }
  Answer insert(const Invoke& invoke) { return add_items(invoke, true, false); }
  // at_position reads the "position" argument and overrides at_end. Otherwise at_end picks the
  // place: true appends after the last child, false puts the new items at index 0.
  Answer add_items(const Invoke& invoke, bool at_position, bool at_end);
  Answer remove(const Invoke& invoke);
  Answer remove_at(const Invoke& invoke);
  Answer items(const Invoke& invoke);
  Answer get(const Invoke& invoke);
  Answer popup(const Invoke& invoke);
  Answer set_as_app_menu(const Invoke& invoke);
  Answer set_as_window_menu(const Invoke& invoke);
  Answer for_other_platform(const Invoke& invoke);
  Answer text(const Invoke& invoke);
  Answer set_text(const Invoke& invoke);
  Answer is_enabled(const Invoke& invoke);
  Answer set_enabled(const Invoke& invoke);
  Answer set_accelerator(const Invoke& invoke);
  Answer is_checked(const Invoke& invoke);
  Answer set_checked(const Invoke& invoke);
  Answer set_icon(const Invoke& invoke);

  // The menu object named by `rid` (and `kind`, when given), which must be one of `allowed`.
  Result<NodePtr> object(const Invoke& invoke, Kinds allowed);
  Result<NodePtr> referenced(const ResourceScope& scope, const ItemRef& ref);
  // Builds a new menu object and everything described inline in it; the new nodes are listed in
  // `made`, to be registered once the whole description has been read.
  Result<NodePtr> make(const Invoke& invoke, const ItemOptions& options,
                       std::vector<NodePtr>& made);
  Result<std::vector<NodePtr>> entries(const Invoke& invoke, const std::vector<ItemEntry>& list,
                                       std::vector<NodePtr>& made);
  void register_all(const Invoke& invoke, const std::vector<NodePtr>& made);
  Result<std::optional<Image>> image(const ResourceScope& scope, const std::optional<Json>& value);
  Result<shell::Window*> target_window(const Invoke& invoke);
  void install(shell::Window& window, const NodePtr& menu, bool from_app);

  shell::ShellHandle shell_;
  std::shared_ptr<ResourceTables> tables_;
  ChannelService& channels_;
  std::string app_name_;
  // One counter for the menus of all web views, raised before use, so the first generated id is
  // "1".
  std::uint64_t next_item_id_ = 0;
  std::map<std::string, std::unique_ptr<MenuBar>, std::less<>> bars_;  // by window label
  // Null until set_as_app_menu. It shares ownership, so the menu stays usable for new windows even
  // after the page has given up its resource.
  NodePtr app_menu_;
};

const std::map<std::string, MenuService::Command, std::less<>>& MenuService::commands() {
  // Built on the first call and only read afterwards. A new command needs a member function and a
  // row here; a name without a row makes handle_command return false.
  static const std::map<std::string, Command, std::less<>> table{
      {"new", &MenuService::create},
      {"create_default", &MenuService::create_default},
      {"append", &MenuService::append},
      {"prepend", &MenuService::prepend},
      {"insert", &MenuService::insert},
      {"remove", &MenuService::remove},
      {"remove_at", &MenuService::remove_at},
      {"items", &MenuService::items},
      {"get", &MenuService::get},
      {"popup", &MenuService::popup},
      {"set_as_app_menu", &MenuService::set_as_app_menu},
      {"set_as_window_menu", &MenuService::set_as_window_menu},
      {"set_as_windows_menu_for_nsapp", &MenuService::for_other_platform},
      {"set_as_help_menu_for_nsapp", &MenuService::for_other_platform},
      {"text", &MenuService::text},
      {"set_text", &MenuService::set_text},
      {"is_enabled", &MenuService::is_enabled},
      {"set_enabled", &MenuService::set_enabled},
      {"set_accelerator", &MenuService::set_accelerator},
      {"is_checked", &MenuService::is_checked},
      {"set_checked", &MenuService::set_checked},
      {"set_icon", &MenuService::set_icon},
  };
  return table;
}

bool MenuService::handle_command(Invoke& invoke) {
  auto found = commands().find(invoke.command);
  // Nothing has touched the call yet, as the CommandGroup contract asks for an unknown command.
  if (found == commands().end()) return false;
  // Menus are GTK objects: all of this runs on the main thread, where the transport delivers.
  auto run = [this, command = found->second](const Invoke& call) {
    Answer answer = (this->*command)(call);
    if (!answer) {
      call.resolver.reject(answer.error().message);
    } else if (auto* text = std::get_if<Text>(&*answer)) {
      // The flag true declares the text to be serialised JSON, so the bridge does not check it
      // again. A command that returns Text must therefore write valid JSON with properly escaped
      // strings.
      call.resolver.respond(JsonAnswer{std::move(text->json), true});
    } else {
      call.resolver.resolve(std::get<Json>(*answer));
    }
  };
  // The job gets its own copy of the call, because it may run after this function has returned and
  // the caller's object is gone. The copy shares the resolver state, so an answer from either side
  // reaches the same call.
  auto ran = shell_.main_thread().run_or_post([run, invoke] { run(invoke); },
                                              shell::MainThread::OnceClosed::Run);
  // The job was refused, so the call is rejected with the reason here. The result is still true,
  // since the command was known.
  if (!ran) invoke.resolver.reject(ran.error().message);
  return true;
}

// --- Finding and making menu objects ---

Result<NodePtr> MenuService::object(const Invoke& invoke, Kinds allowed) {
  // The checks go from the argument's form to the node itself: a readable rid, a valid kind if one
  // is given, an existing node in the caller's scope, and last whether the command applies to that
  // kind of node.
  auto rid = arg<std::uint32_t>(invoke, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto kind_value = json_arg(invoke, "kind", false);
  if (!kind_value) return std::unexpected(kind_value.error());
  std::optional<MenuKind> kind;
  if (*kind_value) {
    auto parsed = wrapped(invoke, "kind", parse_menu_kind(**kind_value));
    if (!parsed) return std::unexpected(parsed.error());
    kind = *parsed;
  }
  auto node = tables_->find_as<MenuNode>(scope_of(invoke), *rid);
  if (!node) return std::unexpected(node.error());
  // The rid exists but names a node of another kind than the page believes, so it is treated as an
  // invalid resource.
  if (kind && (*node)->kind() != *kind) return std::unexpected(invalid_resource(*rid));
  // Here the reference is right but the command is not meant for it: set_checked on a submenu,
  // say, fails with a message that names the command and the kind.
  if (std::find(allowed.begin(), allowed.end(), (*node)->kind()) == allowed.end()) {
    return fail("command " + invoke.command + " does not apply to a " +
                std::string(menu_kind_name((*node)->kind())));
  }
  return node;
}

// Unlike `object`, this requires the kind: a reference is a pair of rid and kind, and both have to
// match the stored node.
Result<NodePtr> MenuService::referenced(const ResourceScope& scope, const ItemRef& ref) {
  auto node = tables_->find_as<MenuNode>(scope, ref.rid);
  if (!node) return std::unexpected(node.error());
  if ((*node)->kind() != ref.kind) return std::unexpected(invalid_resource(ref.rid));
  return node;
}

Result<std::optional<Image>> MenuService::image(const ResourceScope& scope,
                                                const std::optional<Json>& value) {
  // No value is not an error: the caller gets an empty optional, which is different from a value
  // that cannot be read.
  if (!value) return std::optional<Image>();
  auto parsed = parse_image_value(*value);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto* rid = std::get_if<ResourceId>(&*parsed)) {
    auto found = tables_->find_as<Image>(scope, *rid);
    if (!found) return std::unexpected(found.error());
    // The image is copied out of the table, so the node does not depend on the image resource,
    // which the page may remove afterwards.
    return std::optional<Image>(**found);
  }
  return std::optional<Image>(std::get<Image>(std::move(*parsed)));
}

// Turns a mixed list into nodes in the same order. References are looked up, while inline
// descriptions go to `make`, which calls this function again for their own children. Only nodes
// built on the way are added to `made`; referenced ones have their rid already.
Result<std::vector<NodePtr>> MenuService::entries(const Invoke& invoke,
                                                  const std::vector<ItemEntry>& list,
                                                  std::vector<NodePtr>& made) {
  std::vector<NodePtr> nodes;
  for (const auto& entry : list) {
    // A placeholder that both branches below replace.
    Result<NodePtr> node = fail("");
    if (const auto* ref = std::get_if<ItemRef>(&entry)) {
      node = referenced(scope_of(invoke), *ref);
    } else {
      node = make(invoke, std::get<ItemOptions>(entry), made);
    }
    if (!node) return std::unexpected(node.error());
    // A Menu can only be the root of a tree. The check sits here so that it holds for references
    // and inline descriptions alike.
    if (!is_item_kind((*node)->kind())) return fail("a Menu cannot be an item of another menu");
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

// Does everything that can fail (icons, handler, children) before the node is created, and
// registers nothing. If a nested item is bad, the error travels up, the nodes already built are
// released with `made`, and the page is left with no stray resource ids.
Result<NodePtr> MenuService::make(const Invoke& invoke, const ItemOptions& options,
                                  std::vector<NodePtr>& made) {
  ResourceScope scope = scope_of(invoke);
  auto icon = image(scope, options.icon);
  if (!icon) return std::unexpected(icon.error());
  std::optional<PageChannel> handler;
  if (options.handler) {
    // The channel service binds a channel given as an argument; an item's handler is read the
    // same way, as the argument "handler" of the command.
    Invoke probe{invoke.full_command,
                 invoke.command,
                 invoke.window_label,
                 invoke.webview_label,
                 Json{{"handler", *options.handler}},
                 {},
                 {},
                 {}};
    // The probe carries the caller's web view label, to which the channel gets bound. Its resolver
    // is empty, without any state, so no failure answer is sent when the probe is dropped.
    auto channel = channels_.channel_argument(probe, "handler");
    if (!channel) return std::unexpected(channel.error());
    // From here on the channel is held by `handler`. If the children below fail, the last copy
    // goes with it and the page receives the channel's end record.
    handler.emplace(std::move(*channel));
  }
  // A copy, because the options are const and the decoded "about" icon has to be written into them
  // before init reads them.
  ItemOptions own = options;
  if (own.predefined && own.predefined->about.icon) {
    auto about_icon = image(scope, own.predefined->about.icon);
    if (!about_icon) return std::unexpected(about_icon.error());
    own.predefined->about.icon_image = std::move(*about_icon);
  }
  // Children are built before their parent takes its id, which fixes the order of generated ids
  // and of `made`.
  auto children = entries(invoke, options.items, made);
  if (!children) return std::unexpected(children.error());

  // The argument of value_or is evaluated even when an id is given, so the counter advances for
  // each node. In a new service, a menu with one item called "open" and one without an id gives
  // the items "open" and "2" and the menu "3".
  auto node = std::make_shared<MenuNode>(options.kind,
                                         options.id.value_or(std::to_string(++next_item_id_)));
  node->init(own, std::move(*icon), std::move(handler), app_name_);
  node->insert_children(0, std::move(*children));
  made.push_back(node);
  return node;
}

// Gives the new nodes their resource ids, children before parents. It has to run after the last
// check that can fail, and before anything reads rid() for an answer.
void MenuService::register_all(const Invoke& invoke, const std::vector<NodePtr>& made) {
  for (const auto& node : made) node->set_rid(tables_->add(scope_of(invoke), node));
}

Result<shell::Window*> MenuService::target_window(const Invoke& invoke) {
  auto label = optional_arg<std::string>(invoke, "window");
  if (!label) return std::unexpected(label.error());
  // A missing and an empty "window" argument both mean the window that the call came from.
  std::string name = label->value_or("");
  if (name.empty()) name = invoke.window_label;
  shell::Window* window = shell_.shell().window(name);
  // A destroyed window can still be found by its label, so it is refused with the same message as
  // an unknown one.
  if (!window || window->destroyed) return fail("window not found");
  return window;
}

void MenuService::install(shell::Window& window, const NodePtr& menu, bool from_app) {
  // The old bar is taken off the window before the new one is built, so that the two are not shown
  // together. The from_app flag is kept with the new bar, and set_as_app_menu later uses it to
  // decide whether it may replace that bar.
  if (auto it = bars_.find(window.label); it != bars_.end()) {
    it->second->remove(window);
    bars_.erase(it);
  }
  bars_[window.label] = std::make_unique<MenuBar>(menu, window, shell_, from_app);
}

// --- Commands ---

Answer MenuService::create(const Invoke& invoke) {
  auto kind_value = json_arg(invoke, "kind", true);
  if (!kind_value) return std::unexpected(kind_value.error());
  auto kind = wrapped(invoke, "kind", parse_menu_kind(**kind_value));
  if (!kind) return std::unexpected(kind.error());
  auto options_value = json_arg(invoke, "options", false);
  if (!options_value) return std::unexpected(options_value.error());
  // Missing options are read as a JSON null, which leaves it to the parser to say whether this
  // kind can do without them.
  auto options = wrapped(invoke, "options",
                         parse_item_options(*kind, *options_value ? **options_value : Json()));
  if (!options) return std::unexpected(options.error());
  // The handler comes as its own argument; one inside the options is taken too.
  auto handler = json_arg(invoke, "handler", false);
  if (!handler) return std::unexpected(handler.error());
  if (*handler) {
    if (!(*handler)->is_string()) {
      return std::unexpected(
          detail::invalid_argument(invoke, "handler", type_error(**handler, "a string").message));
    }
    // The format is checked before any node is built, and the error then names the argument
    // "handler". The value found here replaces a handler given inside the options.
    auto checked = wrapped(invoke, "handler", parse_channel_value((*handler)->get<std::string>()));
    if (!checked) return std::unexpected(checked.error());
    options->handler = (*handler)->get<std::string>();
  }
  std::vector<NodePtr> made;
  auto node = make(invoke, *options, made);
  if (!node) return std::unexpected(node.error());
  // The answer below reads the node's rid, which is set by this call.
  register_all(invoke, made);
  return Json::array({(*node)->rid(), (*node)->id()});
}

// Describes the standard menu with the same option structures that a page's description is parsed
// into and sends it through `make`. The result is an ordinary menu resource. It is not shown by
// this command: the page still has to set it for a window or the application, or open it as a
// popup.
Answer MenuService::create_default(const Invoke& invoke) {
  using A = PredefinedAction;
  auto predefined = [](A action) {
    ItemOptions item;
    item.kind = MenuKind::Predefined;
    item.predefined = PredefinedItem{action, {}};
    return item;
  };
  auto submenu = [&](std::string text, std::initializer_list<A> actions) {
    ItemOptions menu;
    menu.kind = MenuKind::Submenu;
    menu.text = std::move(text);
    menu.has_text = true;
    for (A action : actions) menu.items.emplace_back(predefined(action));
    return menu;
  };
  ItemOptions root;
  root.kind = MenuKind::Menu;
  root.items.emplace_back(submenu("&File", {A::CloseWindow, A::Quit}));
  root.items.emplace_back(submenu("&Edit", {A::Undo, A::Redo, A::Separator, A::Cut, A::Copy,
                                            A::Paste, A::Separator, A::SelectAll}));
  root.items.emplace_back(submenu("&View", {A::Fullscreen}));
  root.items.emplace_back(
      submenu("&Window", {A::Minimize, A::Maximize, A::Separator, A::CloseWindow}));
  root.items.emplace_back(submenu("&Help", {A::About}));
  std::vector<NodePtr> made;
  auto node = make(invoke, root, made);
  if (!node) return std::unexpected(node.error());
  // Registers 22 nodes: the root, five submenus and 16 items, separators included. In a new
  // service the root, made last, has the generated id "22". As each node has a rid, the page can
  // look up and change single entries later.
  register_all(invoke, made);
  return Json::array({(*node)->rid(), (*node)->id()});
}

// Common part of append, prepend and insert. Each argument is read and each new node is checked
// before the first lasting change, so a failure leaves both the container and the resource tables
// as they were.
Answer MenuService::add_items(const Invoke& invoke, bool at_position, bool at_end) {
  auto container = object(invoke, kContainers);
  if (!container) return std::unexpected(container.error());
  auto value = json_arg(invoke, "items", true);
  if (!value) return std::unexpected(value.error());
  auto list = wrapped(invoke, "items", parse_item_entries(**value));
  if (!list) return std::unexpected(list.error());
  // With three children, append starts at 3 and prepend at 0; for insert the value is replaced by
  // the argument below.
  std::size_t position = at_end ? (*container)->children().size() : 0;
  if (at_position) {
    auto index_value = json_arg(invoke, "position", true);
    if (!index_value) return std::unexpected(index_value.error());
    auto index = wrapped(invoke, "position", read_index(**index_value));
    if (!index) return std::unexpected(index.error());
    position = *index;
  }
  std::vector<NodePtr> made;
  auto nodes = entries(invoke, *list, made);
  if (!nodes) return std::unexpected(nodes.error());
  // The whole list is tested before any of it goes in, so an entry that does not fit cannot leave
  // the earlier ones behind in the menu.
  for (const auto& node : *nodes) {
    if (auto fits = (*container)->can_hold(*node); !fits) return std::unexpected(fits.error());
  }
  register_all(invoke, made);
  (*container)->insert_children(position, std::move(*nodes));
  return nullptr;
}

Answer MenuService::remove(const Invoke& invoke) {
  auto container = object(invoke, kContainers);
  if (!container) return std::unexpected(container.error());
  auto value = json_arg(invoke, "item", true);
  if (!value) return std::unexpected(value.error());
  auto entry = wrapped(invoke, "item", parse_item_entry(**value));
  if (!entry) return std::unexpected(entry.error());
  // The parser also accepts an inline description, but that would describe a new item, which
  // cannot be in this menu, so only a reference passes.
  const auto* ref = std::get_if<ItemRef>(&*entry);
  if (!ref) {
    return std::unexpected(
        detail::invalid_argument(invoke, "item", "expected a menu object reference [rid, kind]"));
  }
  auto item = referenced(scope_of(invoke), *ref);
  if (!item) return std::unexpected(item.error());
  // Only the link between container and item is cut. The item keeps its entry in the resource
  // tables, so the page can still use its rid, for example to add it to another menu.
  if (!(*container)->remove_child(item->get())) return fail("the item is not in this menu");
  return nullptr;
}

Answer MenuService::remove_at(const Invoke& invoke) {
  auto container = object(invoke, kContainers);
  if (!container) return std::unexpected(container.error());
  auto value = json_arg(invoke, "position", true);
  if (!value) return std::unexpected(value.error());
  auto index = wrapped(invoke, "position", read_index(**value));
  if (!index) return std::unexpected(index.error());
  auto removed = (*container)->remove_child_at(*index);
  // When there was nothing to remove at that position, the page gets null. Otherwise it gets the
  // removed item's triple, since it named the item by position and may not know its rid.
  if (!removed) return nullptr;
  return triple(*removed);
}

Answer MenuService::items(const Invoke& invoke) {
  auto container = object(invoke, kContainers);
  if (!container) return std::unexpected(container.error());
  // Written as text: a menu may hold thousands of items, and building the list as a value
  // first costs more than writing it (the same text as json_text of the triples).
  const auto& children = (*container)->children();
  // An estimate that saves reallocations: 2 for the outer brackets and, per item, its id plus 32
  // for the rid, kind name and punctuation. Three items with four-letter ids reserve 2 + 3 * 36 =
  // 110 characters. If escaping makes an id longer, the string simply grows.
  std::size_t size = 2;
  for (const auto& child : children) size += child->id().size() + 32;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (const auto& child : children) {
    // At the first item the text is just "[", of size 1, so no comma is written; each later item
    // finds more and puts a comma in front of itself.
    if (out.size() > 1) out.push_back(',');
    out.push_back('[');
    out.append(std::to_string(child->rid()));
    out.push_back(',');
    // Ids may come from the page or from elsewhere, so bytes that are not UTF-8 are replaced as in
    // Resolver::resolve, instead of making the whole list fail.
    append_json_string(out, child->id(), Json::error_handler_t::replace);
    out.push_back(',');
    append_json_string(out, menu_kind_name(child->kind()));
    out.push_back(']');
  }
  out.push_back(']');
  return Text(std::move(out));
}

Answer MenuService::get(const Invoke& invoke) {
  auto container = object(invoke, kContainers);
  if (!container) return std::unexpected(container.error());
  auto id = arg<std::string>(invoke, "id");
  if (!id) return std::unexpected(id.error());
  auto found = (*container)->find(*id);
  // An id that is not found is a normal result and answers null, not an error.
  if (!found) return nullptr;
  return triple(*found);
}

Answer MenuService::popup(const Invoke& invoke) {
  auto container = object(invoke, kContainers);
  if (!container) return std::unexpected(container.error());
  auto window = target_window(invoke);
  if (!window) return std::unexpected(window.error());
  auto value = json_arg(invoke, "position", false);
  if (!value) return std::unexpected(value.error());
  std::optional<PopupPosition> position;
  // Without a position the optional stays empty and popup_menu chooses the place. A position that
  // is given but malformed fails before anything is shown.
  if (*value) {
    auto parsed = wrapped(invoke, "position", parse_popup_position(**value));
    if (!parsed) return std::unexpected(parsed.error());
    position = *parsed;
  }
  auto shown = popup_menu(*container, **window, shell_, position);
  if (!shown) return std::unexpected(shown.error());
  return nullptr;
}

Answer MenuService::set_as_app_menu(const Invoke& invoke) {
  auto menu = object(invoke, {MenuKind::Menu});
  if (!menu) return std::unexpected(menu.error());
  // Stored before the loop, so that window_created uses the new menu for windows opened from now
  // on.
  app_menu_ = *menu;
  for (shell::Window* window : shell_.shell().windows()) {
    if (window->destroyed) continue;
    auto it = bars_.find(window->label);
    // Replaces a missing bar or one that came from an earlier application menu. A bar set by
    // set_as_window_menu has from_app false and stays, so a window's own menu takes precedence
    // over the application's.
    if (it == bars_.end() || it->second->from_app()) install(*window, app_menu_, true);
  }
  return nullptr;
}

Answer MenuService::set_as_window_menu(const Invoke& invoke) {
  auto menu = object(invoke, {MenuKind::Menu});
  if (!menu) return std::unexpected(menu.error());
  auto window = target_window(invoke);
  if (!window) return std::unexpected(window.error());
  // The false marks the bar as the window's own, which keeps later application menus from
  // replacing it.
  install(**window, *menu, false);
  return nullptr;
}

Answer MenuService::for_other_platform(const Invoke& invoke) {
  // The application menu of another desktop has a "Window" and a "Help" menu of its own; here
  // a submenu is shown wherever its menu is.
  auto submenu = object(invoke, {MenuKind::Submenu});
  // The reference is still checked, so a wrong rid or a node that is not a submenu is reported; a
  // valid one is answered with null and nothing changes.
  if (!submenu) return std::unexpected(submenu.error());
  return nullptr;
}

Answer MenuService::text(const Invoke& invoke) {
  auto item = object(invoke, kItems);
  if (!item) return std::unexpected(item.error());
  return (*item)->label();
}

Answer MenuService::set_text(const Invoke& invoke) {
  auto item = object(invoke, kItems);
  if (!item) return std::unexpected(item.error());
  auto text = arg<std::string>(invoke, "text");
  if (!text) return std::unexpected(text.error());
  (*item)->set_text(std::move(*text));
  return nullptr;
}

Answer MenuService::is_enabled(const Invoke& invoke) {
  auto item = object(invoke, kItems);
  if (!item) return std::unexpected(item.error());
  return (*item)->enabled();
}

Answer MenuService::set_enabled(const Invoke& invoke) {
  auto item = object(invoke, kItems);
  if (!item) return std::unexpected(item.error());
  auto enabled = arg<bool>(invoke, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  (*item)->set_enabled(*enabled);
  return nullptr;
}

Answer MenuService::set_accelerator(const Invoke& invoke) {
  // Submenu is left out on purpose of this list, so an accelerator for one is refused by `object`.
  auto item =
      object(invoke, {MenuKind::MenuItem, MenuKind::Predefined, MenuKind::Check, MenuKind::Icon});
  if (!item) return std::unexpected(item.error());
  auto accelerator = optional_arg<std::string>(invoke, "accelerator");
  if (!accelerator) return std::unexpected(accelerator.error());
  if (*accelerator) {
    // Used only as a test: the converted form is dropped and the node receives the text as the
    // page wrote it. A missing accelerator skips the test and is passed on as an empty optional.
    auto valid = wrapped(invoke, "accelerator", gtk_accelerator(**accelerator));
    if (!valid) return std::unexpected(valid.error());
  }
  (*item)->set_accelerator(std::move(*accelerator));
  return nullptr;
}

Answer MenuService::is_checked(const Invoke& invoke) {
  // Only check items have a checked state, so any other kind is refused here and in set_checked.
  auto item = object(invoke, {MenuKind::Check});
  if (!item) return std::unexpected(item.error());
  return (*item)->checked();
}

Answer MenuService::set_checked(const Invoke& invoke) {
  auto item = object(invoke, {MenuKind::Check});
  if (!item) return std::unexpected(item.error());
  auto checked = arg<bool>(invoke, "checked");
  if (!checked) return std::unexpected(checked.error());
  (*item)->set_checked(*checked);
  return nullptr;
}

Answer MenuService::set_icon(const Invoke& invoke) {
  // Submenus are accepted besides icon items, while plain and check items are refused.
  auto item = object(invoke, {MenuKind::Icon, MenuKind::Submenu});
  if (!item) return std::unexpected(item.error());
  auto value = json_arg(invoke, "icon", false);
  if (!value) return std::unexpected(value.error());
  std::optional<Json> icon;
  if (*value) {
    // A value of the wrong form is an argument error; an id of no image is an invalid resource.
    auto form = wrapped(invoke, "icon", parse_image_value(**value));
    if (!form) return std::unexpected(form.error());
    icon = **value;
  }
  // Reads the value a second time, now looking up a rid in the caller's scope. A missing or null
  // icon arrives as an empty optional and is passed to the node in that form.
  auto read = image(scope_of(invoke), icon);
  if (!read) return std::unexpected(read.error());
  (*item)->set_icon(std::move(*read));
  return nullptr;
}

}  // namespace

// The tables are the ones the image group also receives, which is how an icon given as a rid can
// name an image made there.
std::unique_ptr<CommandGroup> menu(std::shared_ptr<ResourceTables> tables,
                                   ChannelService& channels) {
  return std::make_unique<MenuService>(std::move(tables), channels);
}

}  // namespace quizora::bridge::commands
