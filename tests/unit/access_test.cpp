/*
 * Checks which commands a page may call, first with the capabilities the program ships, then with
 * small hand-made ones. The fixture builds the application settings and passes them to
 * AccessAuthority::build; the tests then turn a page address into a RequestOrigin with classify
 * and give it, with the command and the window and web view labels, to check_applies and resolve.
 * Expected grants are spelled out here instead of being read from the catalogue, so a change in
 * what is granted shows up as a failure. The CustomCapability tests go through
 * settings::resolve_capabilities with their own catalogue to reach denials, command scopes and
 * build errors.
 */
#include "bridge/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/capabilities.h"
#include "settings/settings.h"

namespace quizora {
namespace {

using bridge::AccessAuthority;
using bridge::RequestOrigin;
using settings::CapabilityGrant;
using settings::GrantContext;

// Splits at white space, and runs of it give no empty words. The tables rely on this: their
// adjacent literals are joined by the compiler, so a literal that continues on the next line has
// to end in a space, or two names would merge into one.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Uses a non-fatal check, since the ASSERT macros need a function returning void. An address that
// does not parse is reported with its text, and the test goes on with an empty Url.
platform::Url url(const std::string& text) {
  auto parsed = platform::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(platform::Url{});
}

// The tests append paths such as "quiz/7" directly to this text, so it has to end in a slash;
// without one the path would run into the host name.
std::string app_url() { return settings::app_url_text(); }

// Copies what the pointers lead to, so that results of resolve are compared by content. Comparing
// the pointer vectors themselves would compare addresses.
std::vector<CapabilityGrant> values(const std::vector<const CapabilityGrant*>& grants) {
  std::vector<CapabilityGrant> out;
  for (const CapabilityGrant* grant : grants) out.push_back(*grant);
  return out;
}

// The grant expected for the program's own pages: window label "main" and no scope. Each allowed
// command has to carry this one and then remote_grant(), with nothing else.
CapabilityGrant local_grant() { return {GrantContext::local(), {"main"}, {}, std::nullopt}; }
// Same labels as local_grant(), but tied to an address pattern. The star after the application's
// address takes in every page below it, for instance app_url() + "deep/page?x#y".
CapabilityGrant remote_grant() {
  return {GrantContext::remote(app_url() + "*"), {"main"}, {}, std::nullopt};
}

// Every command the shipped program grants, by the group written in command names.
const std::map<std::string, std::string> kGrantedByGroup = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
     "kite_version version"},
    {"deep-link", "get_current"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"opener", "open_url reveal_item_in_dir"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
     "outer_size primary_monitor scale_factor scene_identifier theme title"},
};

class ShippedAccess : public ::testing::Test {
 protected:
  // The checks are fatal because a fatal failure here makes GoogleTest skip the test body. That is
  // what lets the tests dereference auth_ without looking first.
  void SetUp() override {
    auto s = settings::build_app_settings();
    ASSERT_TRUE(s.has_value()) << s.error().message;
    settings_ = std::move(*s);
    ASSERT_NE(settings_.capabilities, nullptr);
    auto built = AccessAuthority::build(settings_);
    ASSERT_TRUE(built.has_value()) << built.error().message;
    auth_ = *built;
  }

  // Calls classify without its optional list of extra page schemes, so a custom scheme would count
  // as foreign here.
  RequestOrigin origin(const std::string& text) const { return auth_->classify(url(text)); }

  // Whether a request passes the access check, as the dispatcher applies it.
  bool passes(const std::string& command, const std::string& page,
              const std::string& window = "main", const std::string& webview = "main") const {
    // A request passes in one of two ways: the check does not apply to it, or a grant is found.
    // "greet" from the application's page takes the first way; from elsewhere.example the check
    // does apply, no grant exists, and the call is refused.
    RequestOrigin o = origin(page);
    return !auth_->check_applies(command, o) || auth_->resolve(command, window, webview, o);
  }

  settings::AppSettings settings_;
  std::shared_ptr<const AccessAuthority> auth_;
};

// Compares the whole table in both directions, so a command granted by accident fails the test
// just as a lost one does. Whoever changes the shipped grants has to change kGrantedByGroup and
// the count below with them.
TEST_F(ShippedAccess, AllowedTableIsExactlyTheGrantedDefaultSets) {
  std::set<std::string> expected;
  // Builds the full command names, group and command joined by a bar: "window" and "title" give
  // "plugin:window|title".
  for (const auto& [group, commands] : kGrantedByGroup) {
    for (const auto& c : words(commands)) expected.insert("plugin:" + group + "|" + c);
  }
  // Guards the hand-written table itself, since a name entered twice would vanish silently in the
  // set. The groups give 28 for window, 22 for menu, 12 for tray and 33 for the rest. The count
  // comes before the test hooks add their own four, so it holds in both builds.
  ASSERT_EQ(expected.size(), 95u);
#ifdef QUIZORA_TEST_HOOKS
  // The test build grants its own group as well, to the same pages.
  for (const auto& c : words("nested_loop nested_loop_end nested_loop_running throw")) {
    expected.insert("plugin:test|" + c);
  }
#endif

  std::set<std::string> actual;
  for (const auto& [command, grants] : auth_->data().allowed) {
    actual.insert(command);
    // The order counts here, because vectors are compared element by element: the local grant
    // first, then the remote one.
    EXPECT_EQ(grants, (std::vector<CapabilityGrant>{local_grant(), remote_grant()})) << command;
  }
  // Two differences are printed in place of one comparison of the sets, so a failure names just
  // the commands concerned. std::set_difference needs sorted input, which std::set provides.
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "missing: " << testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "extra: " << testing::PrintToString(extra);
}

// Pins the parts of the shipped data that are meant to be empty. Denials and command scopes are
// therefore exercised with the hand-made catalogue further down.
TEST_F(ShippedAccess, OtherTablesAndTheOpenerScope) {
  const auto& data = auth_->data();
  EXPECT_TRUE(data.denied.empty());
  EXPECT_TRUE(data.command_scopes.empty());
  // Goes together with the "greet" case in CheckAndResolution, where a name outside the plugin
  // groups is not checked when the application's own page calls it.
  EXPECT_FALSE(data.app_commands_guarded);
  ASSERT_EQ(data.global_scopes.size(), 1u);

  const settings::GrantScope* opener = auth_->global_scope("opener");
  ASSERT_NE(opener, nullptr);
  // Each entry is a JSON object with the single key "url". Their order is part of the comparison.
  std::vector<nlohmann::json> urls = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(opener->allow, urls);
  EXPECT_TRUE(opener->deny.empty());
  // A group without a global scope gives a null pointer, not an empty scope, so callers have to
  // test the result before using it.
  EXPECT_EQ(auth_->global_scope("window"), nullptr);
  const CapabilityGrant local = local_grant(), remote = remote_grant();
  // Neither grant has a scope id, so nothing is collected. The grants are named locals because
  // command_scopes takes pointers to them.
  EXPECT_TRUE(auth_->command_scopes({&local, &remote}).empty());
}

// Pins the catalogue by its total and by samples of each kind of entry: one that allows a command,
// one that denies, one that carries only a scope, and names that must not be found.
TEST(Catalogue, PermissionsAndDefaultSets) {
  const auto catalogue = settings::shipped_catalogue();
  EXPECT_EQ(catalogue.permission_count(), 343u);

  // The permission's name uses hyphens and the command underscores: "allow-is-always-on-top" lets
  // "is_always_on_top" through.
  const auto* p = catalogue.permission("core:window:allow-is-always-on-top");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->allow, std::vector<std::string>{"is_always_on_top"});
  EXPECT_TRUE(p->deny.empty());
  // A denying permission fills only the deny list. Its allow list stays empty, so holding it can
  // never grant the command.
  p = catalogue.permission("core:webview:deny-create-webview-window");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->allow.empty());
  EXPECT_EQ(p->deny, std::vector<std::string>{"create_webview_window"});
  // Allows no command at all; it only contributes the four address patterns that appear as the
  // opener's global scope in the test above.
  p = catalogue.permission("opener:allow-default-urls");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->allow.empty() && p->deny.empty());
  EXPECT_EQ(p->scope.allow.size(), 4u);
  p = catalogue.permission("log:allow-log");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->allow, std::vector<std::string>{"log"});
  EXPECT_EQ(catalogue.permission("core:window:allow-nonexistent"), nullptr);
  // "core:default" names a default set, and permission() finds single permissions only. Default
  // sets are reached through group(), under the name without ":default".
  EXPECT_EQ(catalogue.permission("core:default"), nullptr);

  // The set of "core" is kept as written, naming the default sets of nine other groups without
  // expanding them into permissions.
  EXPECT_EQ(catalogue.group("core")->default_set,
            words("core:path:default core:event:default core:window:default "
                  "core:webview:default core:app:default core:image:default "
                  "core:resources:default core:menu:default core:tray:default"));
  EXPECT_EQ(catalogue.group("core:app")->default_set,
            words("core:app:allow-version core:app:allow-name core:app:allow-kite-version "
                  "core:app:allow-identifier core:app:allow-bundle-type "
                  "core:app:allow-register-listener core:app:allow-remove-listener "
                  "core:app:allow-supports-multiple-windows"));
  EXPECT_EQ(catalogue.group("opener")->default_set,
            words("opener:allow-open-url opener:allow-reveal-item-in-dir "
                  "opener:allow-default-urls"));
  // One permission for each of the 22 menu commands in kGrantedByGroup.
  EXPECT_EQ(catalogue.group("core:menu")->default_set.size(), 22u);
  // The catalogue knows this set although the shipped capability does not grant it:
  // "plugin:log|log" is refused in CheckAndResolution.
  EXPECT_EQ(catalogue.group("log")->default_set, words("log:allow-log"));
}

// The same host on another port, whatever port the configured address uses.
std::string other_port(const platform::Url& app) {
  // Works on a copy and picks whichever of two ports the application does not use: 8443 gives
  // 9443, and any other port, or none, gives 8443. The result therefore never equals the
  // application's own origin.
  platform::Url u = app;
  u.set_port(app.port == 8443 ? "9443" : "8443");
  return u.href();
}

TEST_F(ShippedAccess, Classification) {
  const platform::Url app = url(app_url());
  platform::Url http = app;
  http.set_protocol("http");
  // An https address without a port means 443, so spelling out ":443" is the same origin when the
  // application has no port or that one, and a foreign origin otherwise.
  const bool app_on_443 = !app.port || *app.port == 443;
  const std::string port_443 = "https://" + app.get_hostname() + ":443/quiz";

  struct Case {
    std::string page;
    bool local;
  };
  std::vector<Case> cases = {
      {app_url(), true},
      {app_url() + "quiz/7?x=1&y=2#question-3", true},
      {other_port(app), false},
      {http.href(), false},
      {"https://example.com/", false},
      {port_443, app_on_443},
      {"kite://localhost", true},
      {"kite://localhost/index.html?a#b", true},
      {"kite://elsewhere/", false},
      {"ipc://localhost/plugin%3Awindow%7Ctitle", false},
      {"about:blank", false},
  };
  // Only a domain name can be given a further label in front or behind. Both additions contain the
  // application's host as a part, so they fail if hosts are compared by suffix or prefix instead
  // of as a whole.
  if (app.host->kind == platform::Host::Kind::Domain) {
    cases.push_back({"https://sub." + app.get_hostname() + "/", false});
    cases.push_back({"https://" + app.get_hostname() + ".evil.example/", false});
  }
  for (const auto& c : cases) {
    RequestOrigin o = origin(c.page);
    EXPECT_EQ(o.local, c.local) << c.page;
    // A foreign origin has to carry the page's address, because resolve matches it against the
    // address patterns of remote grants. Nothing is asked of the address of a local one.
    if (!o.local) {
      EXPECT_EQ(o.url, url(c.page)) << c.page;
    }
  }
}

// Uses a fixed application address without a port, so the cases around port 443 do not depend on
// how the program is configured.
TEST(Classification, DefaultPortAndCustomSchemes) {
  settings::AppSettings s;
  s.build.frontend_location = url("https://app.example/");
  s.capabilities = *settings::shipped_capability_data("https://app.example/");
  auto auth = AccessAuthority::build(s);
  ASSERT_TRUE(auth.has_value());

  // A record that carries port 443 itself (the parser would drop it) is the same origin.
  platform::Url explicit_443 = url("https://app.example/page");
  explicit_443.port = 443;
  EXPECT_TRUE((*auth)->classify(explicit_443).local);
  EXPECT_TRUE((*auth)->classify(url("https://app.example:443/")).local);
  EXPECT_FALSE((*auth)->classify(url("https://app.example:444/")).local);
  // The parser lowers the case of the host, but app.example.org is still another host than
  // app.example.
  EXPECT_FALSE((*auth)->classify(url("https://APP.example.org/")).local);

  // The same address is asked about twice: a custom scheme counts as the program's own only when
  // the caller lists it in the second argument.
  EXPECT_FALSE((*auth)->classify(url("quizora-pages://bundle/index.html")).local);
  EXPECT_TRUE((*auth)->classify(url("quizora-pages://bundle/index.html"), {"quizora-pages"}).local);

  // Without a front-end address the program's own pages are only those of kite://localhost.
  s.build.frontend_location.reset();
  auth = AccessAuthority::build(s);
  ASSERT_TRUE(auth.has_value());
  // The capability data is still the one made for app.example. Losing the front-end address alone
  // is enough to make its pages foreign.
  EXPECT_FALSE((*auth)->classify(url("https://app.example/")).local);
  EXPECT_TRUE((*auth)->classify(url("kite://localhost/")).local);
}

// Goes through the check and the resolution together. Names with a missing, empty or surplus part
// ("plugin:window", "plugin:window|", "plugin:window|title|x") must not fall back to a
// neighbouring grant, and window labels are case-sensitive, so "Main" is not "main".
TEST_F(ShippedAccess, CheckAndResolution) {
  const std::string page = app_url() + "play";
  const std::string other = "https://elsewhere.example/";
  const std::string other_port_page = other_port(url(app_url()));
  struct Case {
    std::string command;
    std::string page;
    std::string window;
    std::string webview;
    bool passes;
  } cases[] = {
      {"plugin:window|title", page, "main", "main", true},
      {"plugin:window|title", app_url() + "?q=1#f", "main", "main", true},
      {"plugin:window|close", page, "main", "main", false},
      {"plugin:window|set_title", page, "main", "main", false},
      {"plugin:webview|create_webview_window", page, "main", "main", false},
      {"plugin:window", page, "main", "main", false},
      {"plugin:window|", page, "main", "main", false},
      {"plugin:window|title|x", page, "main", "main", false},
      {"plugin:deep-link|get_current", page, "main", "main", true},
      {"plugin:deep-link|register", page, "main", "main", false},
      {"plugin:opener|open_url", page, "main", "main", true},
      {"plugin:opener|open_path", page, "main", "main", false},
      {"plugin:log|log", page, "main", "main", false},
      {"plugin:tray|new", page, "main", "main", true},
      {"plugin:__KITE_CHANNEL__|fetch", page, "main", "main", true},
      // The read-back goes to whoever may call anything there: not to a foreign page, nor to
      // a web view that no grant names.
      {"plugin:__KITE_CHANNEL__|fetch", other, "main", "main", false},
      {"plugin:__KITE_CHANNEL__|fetch", other_port_page, "main", "main", false},
      {"plugin:__KITE_CHANNEL__|fetch", page, "other", "other", false},
      {"plugin:__KITE_CHANNEL__|fetchx", page, "main", "main", false},
      {"plugin:window|title", other, "main", "main", false},
      {"plugin:window|title", other_port_page, "main", "main", false},
      {"plugin:window|title", page, "other", "other", false},
      {"plugin:window|title", page, "Main", "main", false},
      {"plugin:window|title", page, "main", "child", true},  // the window pattern decides
      {"greet", page, "main", "main", true},                 // not checked: answered not found
      {"greet", other, "main", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passes(c.command, c.page, c.window, c.webview), c.passes)
        << c.command << " from " << c.page << " in " << c.window << "/" << c.webview;
  }
  // The page receives this sentence as it stands, so the wording is pinned in full.
  EXPECT_EQ(bridge::acl_refusal("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
}

TEST_F(ShippedAccess, ResolutionKeepsOnlyTheGrantsOfTheOrigin) {
  auto local = auth_->resolve("plugin:window|title", "main", "main", origin(app_url()));
  ASSERT_TRUE(local.has_value());
  // The table holds a local and a remote grant for this command; only the one that fits the origin
  // may come back.
  EXPECT_EQ(values(*local), std::vector<CapabilityGrant>{local_grant()});

  // A remote origin that the address pattern matches gets only the remote grant.
  RequestOrigin remote{false, url(app_url() + "deep/page?x#y")};
  // The origin above is put together by hand, since origin() would class this address as local and
  // the remote grant would never be consulted.
  auto granted = auth_->resolve("plugin:window|title", "main", "main", remote);
  ASSERT_TRUE(granted.has_value());
  EXPECT_EQ(values(*granted), std::vector<CapabilityGrant>{remote_grant()});
  // When no grant fits, the result is an empty optional, not an empty list.
  EXPECT_FALSE(auth_->resolve("plugin:window|title", "main", "main",
                              RequestOrigin{false, url("https://elsewhere.example/")}));
  EXPECT_FALSE(auth_->resolve("plugin:window|close", "main", "main", origin(app_url())));
}

// A small catalogue that exercises what the shipped one leaves empty: denials, command scopes,
// and errors.
settings::PermissionCatalogue test_catalogue() {
  settings::PermissionCatalogue c;
  // Each permission lists its name, the commands it allows, those it denies, and its scope.
  // "allow-close" has the scope entries "a" to allow and "b" to deny. The default set leaves out
  // "deny-title", so a test gets the denial only by asking for it.
  c.groups.push_back({"core:window",
                      {{"core:window:allow-title", {"title"}, {}, {}},
                       {"core:window:deny-title", {}, {"title"}, {}},
                       {"core:window:allow-close", {"close"}, {}, {{"a"}, {"b"}}}},
                      {"core:window:allow-title", "core:window:allow-close"}});
  return c;
}

settings::Capability test_capability(std::vector<std::string> permissions) {
  return {"test", {"main", "tool-*"}, {}, true, {"https://app.example/*"}, std::move(permissions)};
}

// Follows the path of the real settings: permissions are resolved against the catalogue, the data
// is put into the settings, and the authority is built from them. Either step can fail, and both
// errors come back the same way, so a caller cannot tell which step refused.
Result<std::shared_ptr<const AccessAuthority>> authority_for(const settings::Capability& cap) {
  auto data = settings::resolve_capabilities(test_catalogue(), {cap});
  if (!data) return std::unexpected(data.error());
  settings::AppSettings s;
  s.build.frontend_location = url("https://app.example/");
  s.capabilities = std::make_shared<const settings::CapabilityData>(std::move(*data));
  return AccessAuthority::build(s);
}

TEST(CustomCapability, DenialWinsAndCommandScopesTravel) {
  // The default set allows "title" and the added permission denies it. The denial has to win
  // although the allowing permission is present too.
  auto auth = authority_for(test_capability({"core:window:default", "core:window:deny-title"}));
  ASSERT_TRUE(auth.has_value()) << auth.error().message;
  RequestOrigin local{true, {}};
  EXPECT_FALSE((*auth)->resolve("plugin:window|title", "main", "main", local));

  // "tool-7" fits the pattern "tool-*". Nothing names the web view "x"; the matching window is
  // enough.
  auto close = (*auth)->resolve("plugin:window|close", "tool-7", "x", local);
  ASSERT_TRUE(close.has_value());
  ASSERT_EQ(close->size(), 1u);
  // The scope id links a grant to its scope, and command_scopes needs it to find the entries. The
  // fatal checks keep front() from being called on an empty list.
  ASSERT_TRUE(close->front()->scope_id.has_value());
  auto scopes = (*auth)->command_scopes(*close);
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes[0]->allow, std::vector<nlohmann::json>{"a"});
  EXPECT_EQ(scopes[0]->deny, std::vector<nlohmann::json>{"b"});
}

// Checks the list of origins from which an admitted page can come, each as protocol, host and
// port. An empty port text means the protocol's default port, and nullopt means that the part is
// open.
TEST(CustomCapability, KeyOriginsCoverEveryAdmittedOrigin) {
  using KeyOrigin = AccessAuthority::KeyOrigin;
  auto cap = test_capability({"core:window:allow-title"});
  // A fixed origin of its own, one whose port is open and one whose protocol and host are.
  cap.remote_urls = {"https://app.example/*", "https://api.example:8443/v1/*",
                     "https://cdn.example:*", "http{s}?://*.example.org/*"};
  auto auth = authority_for(cap);
  ASSERT_TRUE(auth.has_value()) << auth.error().message;
  std::vector<KeyOrigin> expected = {
      {"https:", "app.example", ""},  // the application's own, and the first pattern
      {"https:", "api.example", "8443"},      {"https:", "cdn.example", std::nullopt},
      {std::nullopt, std::nullopt, ""},       {"kite:", "localhost", ""},
      {"pages:", std::nullopt, std::nullopt},
  };
  // key_origins returns its list sorted, so the expected one, written in reading order, is sorted
  // before the comparison.
  std::ranges::sort(expected);
  EXPECT_EQ((*auth)->key_origins({"pages"}), expected);
}

TEST(CustomCapability, BuildFailures) {
  // The group exists but has no such permission. The next check names a group that the catalogue
  // does not have at all; neither may be skipped silently.
  EXPECT_FALSE(settings::resolve_capabilities(test_catalogue(),
                                              {test_capability({"core:window:allow-nothing"})}));
  EXPECT_FALSE(
      settings::resolve_capabilities(test_catalogue(), {test_capability({"core:tray:default"})}));

  // The permission is a valid one, so only the address pattern can be the cause of the failure.
  auto bad_pattern = test_capability({"core:window:allow-title"});
  bad_pattern.remote_urls = {"app.example/*"};  // no protocol
  EXPECT_FALSE(authority_for(bad_pattern));
  bad_pattern.remote_urls = {"https://app.example/(unclosed"};
  EXPECT_FALSE(authority_for(bad_pattern));

  auto bad_label = test_capability({"core:window:allow-title"});
  // The bracket is never closed, so the label is no valid pattern. It has to fail the build
  // instead of being taken as literal text.
  bad_label.windows = {"[main"};
  EXPECT_FALSE(authority_for(bad_label));

  // Settings without capability data are refused; they do not yield an authority with empty
  // tables.
  EXPECT_FALSE(AccessAuthority::build(settings::AppSettings{}));
}

}  // namespace
}  // namespace quizora
