#pragma once

// The one settings record of the program. It is compiled in, built once at start and read-only
// afterwards; nothing here is read from a file, the environment or the network.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"

namespace quizora::settings {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // "" when none
  std::string build_metadata;  // "" when none

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct LogicalPosition {
  double x = 0, y = 0;
};

struct Margin {
  std::uint32_t width = 0, height = 0;
};

// Where a window's address points.
struct WindowUrl {
  enum class Kind { External, App, CustomProtocol };
  Kind kind = Kind::External;
  platform::Url url;  // External and CustomProtocol
  std::string path;   // App: a path inside the local files
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

// One window of the settings; the same fields, as JSON, create windows at run time.
struct WindowRecord {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<std::variant<bool, Margin>> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<nlohmann::json> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<platform::Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;
};

struct AssetScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<bool> require_literal_leading_dot;
};

struct SecuritySettings {
  std::optional<nlohmann::json> content_security_policy;
  std::optional<nlohmann::json> dev_content_security_policy;
  bool freeze_object_prototype = false;
  std::variant<bool, std::vector<std::string>> keep_asset_policy_unmodified = false;
  bool asset_scheme_enabled = false;
  AssetScope asset_scope;
  std::string pattern = "brownfield";
  std::vector<nlohmann::json> capabilities;
  std::optional<std::map<std::string, std::string>> headers;
};

struct AppSection {
  std::vector<WindowRecord> windows;
  SecuritySettings security;
  std::optional<nlohmann::json> tray_icon_settings;
  bool mac_private_interfaces = false;
  bool global_api_object = false;
  bool gtk_application_id = false;
};

struct BuildSection {
  std::optional<platform::Url> frontend_location;
  std::optional<platform::Url> development_address;
};

struct BundleSection {
  bool active = true;
  std::string targets = "all";
  std::vector<std::string> icon;
};

struct PackageRecord {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string module_name;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, straight alpha
};

// Filled by access control: the permission catalogue and resolved grants.
struct CapabilityData;

struct AppSettings {
  std::optional<std::string> product_name;
  std::optional<std::string> executable_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  std::map<std::string, nlohmann::json> plugins;
  PackageRecord package;
  Icon default_window_icon;
  std::map<std::string, std::vector<std::uint8_t>> local_files;
  std::shared_ptr<const CapabilityData> capabilities;

  // The settings entry of a service, or JSON null.
  nlohmann::json plugin_config(const std::string& name) const;
};

// The configured application address, as built in.
const char* app_url_text();
// The PEM certificate the web context trusts for the application's host ("" when none).
const char* trusted_cert_pem();

// Builds the shipped record. Fails only if a compiled-in value does not parse.
Result<AppSettings> build_app_settings();

// The 32 x 32 default window icon.
Icon default_window_icon();

}  // namespace quizora::settings
