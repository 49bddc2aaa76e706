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
#include "platform/gobject.h"
#include "platform/xdg.h"
#include "shell/launch.h"
#include "shell/shell.h"

namespace quizora::integration {
namespace {

constexpr std::string_view kGroup = "opener";

// Looks for the markers in the kernel's release string, in any letter case. A file that cannot be
// read counts as not running there.
bool running_under_wsl() {
  auto release = read_file("/proc/sys/kernel/osrelease");
  if (!release) return false;
  std::string lower = *release;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("microsoft") != std::string::npos || lower.find("wsl") != std::string::npos;
}

// The lookup given to the scope reader: HOME is the one variable with a value here, and other
// names yield none.
std::optional<std::string> path_variable(std::string_view name) {
  if (name == "HOME") return platform::home_dir();
  return std::nullopt;
}

void answer(const bridge::Resolver& resolver, const Result<void>& done) {
  if (done) {
    resolver.resolve(nullptr);
  } else {
    resolver.reject(done.error().message);
  }
}

// How long the session bus, the file manager and the portal may each take to answer.
constexpr int kRevealTimeoutSeconds = 10;

// A bus step's failure as the page reads it; a step that ran out of time (or was given up when
// its time had passed) names who did not answer.
std::string bus_failure(const platform::GUnique<GError>& error, const char* peer) {
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return std::string(peer) + " did not answer within " + std::to_string(kRevealTimeoutSeconds) +
           " seconds";
  }
  return platform::message_of(error, "unknown bus error");
}

// Showing items in the file manager, on a bus connection of its own: ShowItems, and the
// portal's OpenDirectory when the file manager is not there. A file manager that does not answer
// in time is not handed on to the portal, which would only ask the same one again (or show the
// folder twice once it wakes). Each step is a callback on the main context; the last answers.
struct Reveal {
  explicit Reveal(bridge::Resolver r) : resolver(std::move(r)) {}
  ~Reveal() {
    if (timer) g_source_destroy(timer.get());
    if (bus) g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
  }
  Reveal(const Reveal&) = delete;

  bridge::Resolver resolver;
  std::vector<std::string> resolved, uris;
  platform::GRef<GDBusConnection> bus;
  // Connecting has no timeout of its own: the timer gives it up.
  platform::GRef<GCancellable> connecting =
      platform::GRef<GCancellable>::adopt(g_cancellable_new());
  platform::GRef<GSource> timer;

  static void start(std::unique_ptr<Reveal> reveal) {
    reveal->timer =
        platform::GRef<GSource>::adopt(g_timeout_source_new_seconds(kRevealTimeoutSeconds));
    g_source_set_callback(
        reveal->timer.get(),
        +[](gpointer cancellable) {
          g_cancellable_cancel(G_CANCELLABLE(cancellable));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(reveal->connecting.get()), g_object_unref);
    g_source_attach(reveal->timer.get(), nullptr);
    std::string address = session_bus_address();
    GCancellable* cancellable = reveal->connecting.get();
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, connected, reveal.release());
  }

  static void connected(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    g_source_destroy(reveal->timer.get());
    reveal->timer.reset();
    platform::GUnique<GError> error;
    reveal->bus = platform::GRef<GDBusConnection>::adopt(
        g_dbus_connection_new_for_address_finish(result, platform::out(error)));
    if (!reveal->bus) return reveal->resolver.reject(bus_failure(error, "the session bus"));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& uri : reveal->uris) g_variant_builder_add(&list, "s", uri.c_str());
    GDBusConnection* bus = reveal->bus.get();
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(@ass)", g_variant_builder_end(&list), ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutSeconds * 1000, nullptr, shown,
                           reveal.release());
  }

  static void shown(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    platform::GUnique<GError> error;
    auto reply = platform::GRef<GVariant>::adopt(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, platform::out(error)));
    if (reply) return reveal->resolver.resolve(nullptr);
    if (reveal->resolved.empty() ||
        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      return reveal->resolver.reject(bus_failure(error, "the file manager"));
    }

    // The portal shows the folder of the file whose descriptor it is handed.
    int fd = open(reveal->resolved.front().c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return reveal->resolver.reject(os_error(errno).message);
    auto fds = platform::GRef<GUnixFDList>::adopt(g_unix_fd_list_new());
    gint handle = g_unix_fd_list_append(fds.get(), fd, platform::out(error));
    close(fd);
    if (handle < 0) return reveal->resolver.reject(bus_failure(error, "the portal"));
    g_dbus_connection_call_with_unix_fd_list(
        G_DBUS_CONNECTION(bus), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.OpenURI", "OpenDirectory",
        g_variant_new("(sh@a{sv})", "", handle,
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutSeconds * 1000, fds.get(), nullptr, opened,
        reveal.release());
  }

  static void opened(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    platform::GUnique<GError> error;
    auto reply = platform::GRef<GVariant>::adopt(g_dbus_connection_call_with_unix_fd_list_finish(
        G_DBUS_CONNECTION(bus), nullptr, result, platform::out(error)));
    if (!reply) return reveal->resolver.reject(bus_failure(error, "the desktop portal"));
    reveal->resolver.resolve(nullptr);
  }
};

// The entries of one scope, compiled once and kept.
using CompiledScope = Result<std::pair<ScopeEntries, ScopeEntries>>;

class Opener : public bridge::CommandGroup {
 public:
  Opener(bool open_link_clicks, std::shared_ptr<const bridge::CommandScopes> scopes)
      : open_link_clicks_(open_link_clicks), authority_(std::move(scopes)) {}
  std::string_view name() const override { return kGroup; }

  Result<void> initialise(shell::ShellHandle handle, const nlohmann::json& config) override {
    handle_ = handle;
    // A configuration that is not an object leaves the default, false. A null value for the key
    // also means false, while a string or number fails the initialisation.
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
    // Without this script, clicks on links in the page are left to the page's other handling.
    if (!open_link_clicks_) return {};
    return {{bridge::scripts::service_script(bridge::scripts::opener_link_click())}};
  }

  bool handle_command(bridge::Invoke& invoke) override {
    const std::string& command = invoke.command;
    if (command != "open_url" && command != "open_path" && command != "reveal_item_in_dir") {
      return false;
    }
    auto failed = invoke.resolver.failure_answer();
    handle_.shell().workers().submit(
        [this, invoke = std::move(invoke)] {
          if (invoke.command == "reveal_item_in_dir") return reveal(invoke);
          answer(invoke.resolver, run(invoke));
        },
        std::move(failed));
    return true;
  }

 private:
  Result<void> run(const bridge::Invoke& invoke) {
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
    std::vector<const settings::GrantScope*> scopes = authority_->command_scopes(grants);
    scopes.push_back(authority_->global_scope(kGroup));
    for (const settings::GrantScope* s : scopes) {
      if (!s) continue;
      const CompiledScope& compiled = compiled_scope(*s);
      if (!compiled) return std::unexpected(compiled.error());
      scope.add(compiled->first, compiled->second);
    }
    return scope;
  }

  // The cache is keyed by the scope's address, so a grant scope has to stay alive and unchanged as
  // long as this service. The reference returned is used after the lock is gone, which works
  // because entries are never altered or erased.
  const CompiledScope& compiled_scope(const settings::GrantScope& scope) {
    std::lock_guard guard(scopes_lock_);
    auto it = scopes_.find(&scope);
    if (it != scopes_.end()) return *it->second;
    // Compiled under the lock, so two workers asking for the same scope do not both do the work. A
    // failure is stored as well, and later requests get the same error without another attempt.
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
    // Taken afresh for each launch, so the started program sees the environment as it is now,
    // adjusted for an AppImage when running from one.
    auto environment = program_environment();
    // "inAppBrowser" is not a program name; it falls through to the default handlers, as does a
    // missing `with`.
    if (with && *with != "inAppBrowser") {
      return spawn_detached({*with, {option_safe(target)}, environment});
    }
    const char* distro = std::getenv("WSL_DISTRO_NAME");
    // `getenv` may return null, which is turned into an empty string for the candidate list.
    return start_first(
        default_handler_candidates(target, running_under_wsl(), distro ? distro : "", environment));
  }

  // Resolves the paths here, on the worker; the bus calls then run on the main context without
  // waiting there, and the last of them answers.
  void reveal(const bridge::Invoke& invoke) {
    auto paths = bridge::arg<std::vector<std::string>>(invoke, "paths");
    if (!paths) return invoke.resolver.reject(paths.error().message);
    auto reveal = std::make_unique<Reveal>(invoke.resolver);
    for (const auto& path : *paths) {
      std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), std::free);
      if (!real) return invoke.resolver.reject(os_error(errno).message);
      reveal->resolved.emplace_back(real.get());
      auto uri = platform::adopt_g(g_filename_to_uri(real.get(), nullptr, nullptr));
      if (!uri) return invoke.resolver.reject("Failed to convert path to file:// url");
      reveal->uris.emplace_back(uri.get());
    }
    Reveal::start(std::move(reveal));
  }

  bool open_link_clicks_;
  std::shared_ptr<const bridge::CommandScopes> authority_;
  shell::ShellHandle handle_;
  bool literal_leading_dot_ = false;
  std::mutex scopes_lock_;
  // Compiled scopes by the address of their source; failures are held here too. Workers reach it
  // only under `scopes_lock_`.
  std::map<const settings::GrantScope*, std::unique_ptr<CompiledScope>> scopes_;
};

}  // namespace

std::unique_ptr<bridge::CommandGroup> opener_service(
    bool open_link_clicks, std::shared_ptr<const bridge::CommandScopes> scopes) {
  return std::make_unique<Opener>(open_link_clicks, std::move(scopes));
}

}  // namespace quizora::integration
