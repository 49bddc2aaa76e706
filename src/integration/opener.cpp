// The opener: page commands that open addresses and files with the desktop's handlers and show
// files in the file manager, and the page script that sends new-window links there.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "bridge/access.h"
#include "bridge/args.h"
#include "bridge/scripts.h"
#include "integration/bus.h"
#include "integration/files.h"
#include "integration/opener_rules.h"
#include "integration/process.h"
#include "integration/services.h"
#include "platform/xdg.h"
#include "shell/launch.h"
#include "shell/shell.h"

namespace quizora::integration {
namespace {

constexpr std::string_view kGroup = "opener";

bool running_under_wsl() {
  auto release = read_file("/proc/sys/kernel/osrelease");
  if (!release) return false;
  std::string lower = *release;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("microsoft") != std::string::npos || lower.find("wsl") != std::string::npos;
}

std::optional<std::string> path_variable(std::string_view name) {
  if (name == "HOME") return platform::home_dir();
  return std::nullopt;
}

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown bus error";
  g_clear_error(&error);
  return text;
}

// The entries of one scope, compiled once and kept.
using CompiledScope = Result<std::pair<ScopeEntries, ScopeEntries>>;

class Opener : public shell::Service {
 public:
  explicit Opener(bool open_link_clicks) : open_link_clicks_(open_link_clicks) {}
  std::string_view name() const override { return kGroup; }

  Result<void> initialise(shell::ShellHandle handle, const nlohmann::json& config) override {
    handle_ = handle;
    if (config.is_object()) {
      if (auto it = config.find("requireLiteralLeadingDot"); it != config.end()) {
        if (!it->is_boolean() && !it->is_null()) {
          return fail("invalid type for `requireLiteralLeadingDot`: expected a boolean");
        }
        literal_leading_dot_ = it->is_boolean() && it->get<bool>();
      }
    }
    return {};
  }

  std::vector<shell::PageScript> page_scripts() const override {
    if (!open_link_clicks_) return {};
    return {{bridge::scripts::service_script(bridge::scripts::opener_link_click())}};
  }

  bool handle_command(shell::Invoke& invoke) override {
    const std::string& command = invoke.command;
    if (command != "open_url" && command != "open_path" && command != "reveal_item_in_dir") {
      return false;
    }
    handle_.shell().workers().submit([this, invoke = std::move(invoke)] {
      auto done = run(invoke);
      if (done) {
        invoke.resolver.resolve(nullptr);
      } else {
        invoke.resolver.reject(done.error().message);
      }
    });
    return true;
  }

 private:
  Result<void> run(const shell::Invoke& invoke) {
    if (invoke.command == "reveal_item_in_dir") {
      auto paths = bridge::arg<std::vector<std::string>>(invoke, "paths");
      if (!paths) return std::unexpected(paths.error());
      return reveal(*paths);
    }
    bool url = invoke.command == "open_url";
    auto target = bridge::arg<std::string>(invoke, url ? "url" : "path");
    if (!target) return std::unexpected(target.error());
    auto with = bridge::optional_arg<std::string>(invoke, "with");
    if (!with) return std::unexpected(with.error());
    auto scope = scope_for(invoke.grants);
    if (!scope) return std::unexpected(scope.error());
    auto allowed = url ? check_url_scope(*scope, *target, *with)
                       : check_path_scope(*scope, *target, *with, literal_leading_dot_);
    if (!allowed) return allowed;
    return launch(*target, *with);
  }

  // The entries of the command scopes named by the grants, then the group's.
  Result<OpenerScope> scope_for(const std::vector<const settings::CapabilityGrant*>& grants) {
    OpenerScope scope;
    auto authority =
        std::static_pointer_cast<const bridge::AccessAuthority>(handle_.shell().access_authority());
    if (!authority) return scope;
    std::vector<const settings::GrantScope*> scopes = authority->command_scopes(grants);
    scopes.push_back(authority->global_scope(kGroup));
    for (const settings::GrantScope* s : scopes) {
      if (!s) continue;
      const CompiledScope& compiled = compiled_scope(*s);
      if (!compiled) return std::unexpected(compiled.error());
      scope.add(compiled->first, compiled->second);
    }
    return scope;
  }

  const CompiledScope& compiled_scope(const settings::GrantScope& scope) {
    std::lock_guard guard(scopes_lock_);
    auto it = scopes_.find(&scope);
    if (it != scopes_.end()) return *it->second;
    auto compiled = [&]() -> CompiledScope {
      auto allow = read_scope_entries(scope.allow, path_variable);
      if (!allow) return std::unexpected(allow.error());
      auto deny = read_scope_entries(scope.deny, path_variable);
      if (!deny) return std::unexpected(deny.error());
      return std::pair(std::move(*allow), std::move(*deny));
    }();
    return *scopes_.emplace(&scope, std::make_unique<CompiledScope>(std::move(compiled)))
                .first->second;
  }

  std::vector<std::string> program_environment() const {
    const auto& launch = handle_.launch();
    return launch_environment(current_environment(), launch.runs_from_appimage, launch.appdir);
  }

  Result<void> launch(const std::string& target, const std::optional<std::string>& with) {
    auto environment = program_environment();
    if (with && *with != "inAppBrowser") {
      return spawn_detached({*with, {option_safe(target)}, environment});
    }
    const char* distro = std::getenv("WSL_DISTRO_NAME");
    return start_first(
        default_handler_candidates(target, running_under_wsl(), distro ? distro : "", environment));
  }

  Result<void> reveal(const std::vector<std::string>& paths) {
    std::vector<std::string> resolved, uris;
    for (const auto& path : paths) {
      char* real = realpath(path.c_str(), nullptr);
      if (!real) return std::unexpected(os_error(errno));
      resolved.emplace_back(real);
      std::free(real);
      gchar* uri = g_filename_to_uri(resolved.back().c_str(), nullptr, nullptr);
      if (!uri) return fail("Failed to convert path to file:// url");
      uris.emplace_back(uri);
      g_free(uri);
    }

    GError* error = nullptr;
    std::string address = session_bus_address();
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) return fail(take_error(error));
    std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> owned(bus, [](GDBusConnection* c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    });

    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
    GVariant* shown = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems",
        g_variant_new("(@ass)", g_variant_builder_end(&list), ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    if (shown) {
      g_variant_unref(shown);
      return {};
    }
    if (resolved.empty()) return fail(take_error(error));
    g_clear_error(&error);

    // The portal shows the folder of the file whose descriptor it is handed.
    int fd = open(resolved.front().c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    GUnixFDList* fds = g_unix_fd_list_new();
    gint handle = g_unix_fd_list_append(fds, fd, &error);
    close(fd);
    if (handle < 0) {
      g_object_unref(fds);
      return fail(take_error(error));
    }
    GVariant* opened = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.OpenURI", "OpenDirectory",
        g_variant_new("(sh@a{sv})", "", handle,
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, fds, nullptr, nullptr, &error);
    g_object_unref(fds);
    if (!opened) return fail(take_error(error));
    g_variant_unref(opened);
    return {};
  }

  bool open_link_clicks_;
  shell::ShellHandle handle_;
  bool literal_leading_dot_ = false;
  std::mutex scopes_lock_;
  std::map<const settings::GrantScope*, std::unique_ptr<CompiledScope>> scopes_;
};

}  // namespace

std::unique_ptr<shell::Service> opener_service(bool open_link_clicks) {
  return std::make_unique<Opener>(open_link_clicks);
}

}  // namespace quizora::integration
