/*
 * Builds a permission catalogue from constant tables and resolves capabilities against it into
 * lists of allowing and denying grants. shipped_capability_data runs the whole path: tables become
 * groups, the granted sets are expanded down to single permissions, and each command those
 * permissions name gets its grants under its full name. Scope values travel alongside, either for
 * a whole group or tied to grants by an id. An unknown permission ends the resolution with an
 * error, so callers get complete data or none.
 */
#include "settings/capabilities.h"

#include <algorithm>
#include <set>

namespace quizora::settings {
namespace {

// One group of the catalogue: every command gets an "allow-" and a "deny-" permission; the
// default set holds the "allow-" permissions of `defaults` (or of every command when `defaults`
// is "*"), followed by the group's scope permissions marked as default. Lists are separated by
// spaces.
struct GroupTable {
  std::string_view name;
  // Command names with underscores, as they appear in full command names; only the permission
  // identifiers are hyphenated.
  std::string_view commands;
  std::string_view defaults;
};

// The order here is the order of the groups in the catalogue. A word in `defaults` must also stand
// in `commands`: make_group does not compare the two, and a stray word would surface only as an
// unknown permission once the default set is expanded. The umbrella group "core" is not listed,
// because shipped_catalogue adds it.
constexpr GroupTable kGroups[] = {
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier "
     "name register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "supports_multiple_windows kite_version version",
     "version name kite_version identifier bundle_type register_listener remove_listener "
     "supports_multiple_windows"},
    {"core:event", "emit emit_to listen unlisten", "listen unlisten emit emit_to"},
    {"core:image", "from_bytes from_path new rgba size", "new from_bytes from_path rgba size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "*"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "*"},
    {"core:resources", "close", "close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "*"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
     "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position "
     "destroy get_all_windows hide inner_position inner_size internal_toggle_maximize "
     "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize "
     "minimize monitor_from_point outer_position outer_size primary_monitor "
     "request_user_attention scale_factor scene_identifier set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
     "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable "
     "set_min_size set_minimizable set_overlay_icon set_position set_progress_bar "
     "set_resizable set_shadow set_simple_fullscreen set_size set_size_constraints "
     "set_skip_taskbar set_theme set_title set_title_bar_style set_visible_on_all_workspaces "
     "show start_dragging start_resize_dragging theme title toggle_maximize unmaximize "
     "unminimize",
     "activity_name available_monitors current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
     "outer_size primary_monitor scale_factor scene_identifier theme title"},
    {"deep-link", "get_current is_registered register unregister", "get_current"},
    {"log", "log", "log"},
    {"opener", "open_path open_url reveal_item_in_dir", "open_url reveal_item_in_dir"},
};

// Permissions that allow no command and carry only scope values (JSON arrays).
struct ScopePermissionTable {
  // Must equal the `name` of a GroupTable, or make_group never picks the entry up.
  std::string_view group;
  std::string_view name;
  // JSON text, parsed by json_list when the group is built.
  std::string_view allow;
  std::string_view deny;
  bool in_default;
};

// Despite its "allow-" name, the entry below allows no command. Its patterns end up in the global
// scope of "opener", beside the two commands that the group's default set allows.
constexpr ScopePermissionTable kScopePermissions[] = {
    {"opener", "allow-default-urls",
     R"([{"url": "mailto:*"}, {"url": "tel:*"}, {"url": "http://*"}, {"url": "https://*"}])", "[]",
     true},
};

// The umbrella group's default set, in order.
constexpr std::string_view kCoreDefault =
    "core:path:default core:event:default core:window:default core:webview:default "
    "core:app:default core:image:default core:resources:default core:menu:default "
    "core:tray:default";

// What the program's capability grants.
constexpr std::string_view kGrantedSets = "core:default deep-link:default opener:default";

// Runs of spaces count as one separator, and spaces at either end give no empty words. Only the
// space character separates.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // With no space left, find gives npos, the largest value, and min turns it into the end of the
    // text.
    auto end = std::min(text.find(' '), text.size());
    words.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// Links the two spellings: the command open_url is allowed by the permission
// "opener:allow-open-url".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// With exceptions off, text that does not parse gives a discarded value. That is not an array, so
// the result is an empty list, the same as for "[]".
std::vector<nlohmann::json> json_list(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  return {parsed.begin(), parsed.end()};
}

// "{group}:{name}" split at its last colon.
std::pair<std::string_view, std::string_view> split_identifier(std::string_view identifier) {
  // Group names may contain a colon themselves: "core:app:default" has to split into "core:app"
  // and "default".
  auto colon = identifier.rfind(':');
  if (colon == std::string_view::npos) return {{}, identifier};
  return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

// Gives the key used in the allowed and denied maps: "core:window" and "set_title" make
// "plugin:window|set_title".
std::string full_command(std::string_view group, std::string_view command) {
  return "plugin:" + std::string(command_group(group)) + "|" + std::string(command);
}

// Builds one catalogue group from its table. The "deny-" permissions are only made available here;
// none enters the default set, so a capability has to name one for it to take effect.
PermissionGroup make_group(const GroupTable& table) {
  PermissionGroup group{std::string(table.name), {}, {}};
  const std::string prefix = group.name + ":";
  const auto commands = split_words(table.commands);
  for (const auto& command : commands) {
    group.permissions.push_back({prefix + "allow-" + hyphenated(command), {command}, {}, {}});
    group.permissions.push_back({prefix + "deny-" + hyphenated(command), {}, {command}, {}});
  }
  // The default set follows the order of the words in `defaults`, which need not be that of
  // `commands`.
  const auto defaults = table.defaults == "*" ? commands : split_words(table.defaults);
  for (const auto& command : defaults) {
    group.default_set.push_back(prefix + "allow-" + hyphenated(command));
  }
  for (const auto& scope : kScopePermissions) {
    if (scope.group != table.name) continue;
    std::string id = prefix + std::string(scope.name);
    group.permissions.push_back({id, {}, {}, {json_list(scope.allow), json_list(scope.deny)}});
    // `id` may be moved from only now, after the permission above has taken its copy.
    if (scope.in_default) group.default_set.push_back(std::move(id));
  }
  return group;
}
// Adds capabilities one after another to a CapabilityData that it holds by reference, so that
// object must outlive it. Use a single Resolver for all capabilities of one result, because the
// counter for scope ids lives in it.
class Resolver {
 public:
  explicit Resolver(CapabilityData& out) : out_(out) {}

  Result<void> add(const Capability& capability) {
    // Kept per capability: a permission reached twice, directly or through a set, is granted once,
    // yet another capability can grant it again for its own windows and URLs.
    std::set<std::string, std::less<>> seen;
    for (const auto& id : capability.permissions) {
      if (auto r = expand(capability, id, seen); !r) return r;
    }
    return {};
  }

 private:
  // Walks sets depth first. "core:default" belongs to the group "core", whose set names
  // "core:path:default" and others; each of those leads to "allow-" permissions, which are
  // applied. Grants are therefore listed in the order of the sets.
  Result<void> expand(const Capability& cap, std::string_view id,
                      std::set<std::string, std::less<>>& seen) {
    if (seen.contains(id)) return {};  // also ends sets that name each other
    // Has to happen before the members are expanded, or the test above could not stop a cycle.
    seen.emplace(id);
    auto [group_name, name] = split_identifier(id);
    // Points into the catalogue inside `out_`. Nothing may add groups while an expansion runs, as
    // that could leave this pointer and the loop over the default set dangling.
    const PermissionGroup* group = out_.catalogue.group(group_name);
    if (!group) return fail("unknown permission " + std::string(id));
    // "default" is a reserved name: it selects the group's set and is never looked up as a
    // permission.
    if (name == "default") {
      for (const auto& member : group->default_set) {
        if (auto r = expand(cap, member, seen); !r) return r;
      }
      return {};
    }
    const Permission* permission = out_.catalogue.permission(id);
    if (!permission) return fail("unknown permission " + std::string(id));
    apply(cap, group_name, *permission);
    return {};
  }

  // Records one permission. A scope on a permission without commands belongs to the whole group; a
  // scope on one with commands is stored under a new id, which the grants of those commands carry.
  void apply(const Capability& cap, std::string_view group, const Permission& permission) {
    std::optional<std::uint64_t> scope_id;
    if (!permission.scope.empty()) {
      if (permission.allow.empty() && permission.deny.empty()) {
        // Keyed by the group name without "core:", the same form full_command uses. Values are
        // appended, so several permissions or capabilities can add to one group's scope.
        auto& global = out_.global_scopes[std::string(command_group(group))];
        global.allow.insert(global.allow.end(), permission.scope.allow.begin(),
                            permission.scope.allow.end());
        global.deny.insert(global.deny.end(), permission.scope.deny.begin(),
                           permission.scope.deny.end());
      } else {
        scope_id = next_scope_id_++;
        out_.command_scopes[*scope_id] = permission.scope;
      }
    }
    for (const auto& command : permission.allow) {
      // Indexing creates the entry, so a capability that is neither local nor has remote URLs
      // still leaves the command with an empty list.
      add_grants(out_.allowed[full_command(group, command)], cap, scope_id);
    }
    for (const auto& command : permission.deny) {
      add_grants(out_.denied[full_command(group, command)], cap, scope_id);
    }
  }

  // Adds one grant for each place the capability covers. The shipped capability is local and has
  // one remote URL, so every command it allows gets two grants, both with the same windows,
  // webviews and scope id.
  static void add_grants(std::vector<CapabilityGrant>& list, const Capability& cap,
                         std::optional<std::uint64_t> scope_id) {
    if (cap.local) list.push_back({GrantContext::local(), cap.windows, cap.webviews, scope_id});
    for (const auto& url : cap.remote_urls) {
      list.push_back({GrantContext::remote(url), cap.windows, cap.webviews, scope_id});
    }
  }

  CapabilityData& out_;
  // The next free key of command_scopes. Starting again at 0 for the same data would overwrite
  // scopes that earlier grants refer to.
  std::uint64_t next_scope_id_ = 0;
};

}  // namespace

// Drops a leading "core:" only; "core" itself and "deep-link" come back unchanged. The result is a
// view into the argument and must not outlive its text.
std::string_view command_group(std::string_view permission_group) {
  constexpr std::string_view kCore = "core:";
  if (permission_group.starts_with(kCore)) permission_group.remove_prefix(kCore.size());
  return permission_group;
}

// The first group of that name wins. The pointer refers into `groups` and is good only until that
// list changes.
const PermissionGroup* PermissionCatalogue::group(std::string_view name) const {
  auto it = std::find_if(groups.begin(), groups.end(),
                         [&](const PermissionGroup& g) { return g.name == name; });
  return it == groups.end() ? nullptr : &*it;
}

// Compares the whole identifier, prefix included. In a catalogue built by make_group a set such as
// "core:app:default" is not found here, which is why the resolver deals with sets first.
const Permission* PermissionCatalogue::permission(std::string_view identifier) const {
  const PermissionGroup* g = group(split_identifier(identifier).first);
  if (!g) return nullptr;
  auto it = std::find_if(g->permissions.begin(), g->permissions.end(),
                         [&](const Permission& p) { return p.identifier == identifier; });
  return it == g->permissions.end() ? nullptr : &*it;
}

// Counts "allow-", "deny-" and scope permissions but no default sets: "core:image" with its five
// commands adds ten.
std::size_t PermissionCatalogue::permission_count() const {
  std::size_t n = 0;
  for (const auto& g : groups) n += g.permissions.size();
  return n;
}

PermissionCatalogue shipped_catalogue() {
  PermissionCatalogue catalogue;
  for (const auto& table : kGroups) catalogue.groups.push_back(make_group(table));
  // "core" owns no permissions. Its set only names the sets of other groups, which are looked up
  // by name when expanded, so its place in the list does not matter.
  catalogue.groups.push_back({"core", {}, split_words(kCoreDefault)});
  return catalogue;
}

Capability shipped_capability(std::string_view app_url) {
  Capability cap;
  cap.identifier = "main";
  cap.windows = {"main"};
  cap.local = true;
  cap.remote_urls = {std::string(app_url) + "*"};
  // The "log" group is in the catalogue but not among these sets, so its command gets no grant
  // from this capability.
  cap.permissions = split_words(kGrantedSets);
  return cap;
}

Result<CapabilityData> resolve_capabilities(PermissionCatalogue catalogue,
                                            const std::vector<Capability>& capabilities) {
  CapabilityData data;
  // The catalogue has to be in place before the first add, because the resolver looks up every
  // permission in `data` itself.
  data.catalogue = std::move(catalogue);
  Resolver resolver(data);
  for (const auto& capability : capabilities) {
    if (auto r = resolver.add(capability); !r) return std::unexpected(r.error());
  }
  // The program declares no commands of its own, so none of them is guarded.
  data.app_commands_guarded = false;
  return data;
}

Result<std::shared_ptr<const CapabilityData>> shipped_capability_data(std::string_view app_url) {
  PermissionCatalogue catalogue = shipped_catalogue();
  Capability capability = shipped_capability(app_url);
#ifdef QUIZORA_TEST_HOOKS
  // The test build's own group (src/bridge/commands/test_hooks.cpp), granted to the same pages;
  // never part of the shipped catalogue.
  catalogue.groups.push_back(
      make_group({"test", "nested_loop nested_loop_end nested_loop_running throw", "*"}));
  // The group was added to the catalogue just above; naming its set without that would make the
  // resolution fail.
  capability.permissions.push_back("test:default");
#endif
  auto data = resolve_capabilities(std::move(catalogue), {std::move(capability)});
  if (!data) return std::unexpected(data.error());
  return std::make_shared<const CapabilityData>(std::move(*data));
}

}  // namespace quizora::settings
