// The "app" group: the application's identity and its windows as a whole.

#include "bridge/args.h"
#include "bridge/commands/app_bundle.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/resources.h"
#include "bridge/commands/window_ops.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {
namespace {

using nlohmann::json;

// Answers from the settings and the shell, both reached through what initialise stores. settings_
// is null until then and handle_command dereferences it at once, so initialise has to come first.
class App : public Group {
 public:
  explicit App(std::shared_ptr<ResourceTables> tables) : Group("app"), tables_(std::move(tables)) {}
  Result<void> initialise(shell::ShellHandle handle, const json&) override {
    handle_ = handle;
    settings_ = &handle.settings();
    return {};
  }
  bool handle_command(Invoke& invoke) override {
    const auto& s = *settings_;
    const std::string& c = invoke.command;
    if (c == "version") {
      // A version set in the application settings wins; the package's own version is the fallback.
      invoke.resolver.resolve(s.version.value_or(s.package.version.to_string()));
    } else if (c == "name") {
      invoke.resolver.resolve(s.product_name.value_or(s.package.name));
    } else if (c == "identifier") {
      invoke.resolver.resolve(s.identifier);
    } else if (c == "kite_version") {
      invoke.resolver.resolve("2.11.6");
    } else if (c == "bundle_type") {
      // The first call reads the executable; keep that off the main thread.
      Resolver resolver = invoke.resolver;
      handle_.shell().workers().submit(
          [resolver] {
            auto kind = commands::bundle_type();
            // An unknown or missing stamp is an answer of null, not a failure. A job that throws
            // is rejected through failure_answer instead.
            resolver.resolve(kind ? json(*kind) : json());
          },
          resolver.failure_answer());
    } else if (c == "supports_multiple_windows") {
      invoke.resolver.resolve(true);
    } else if (c == "app_show" || c == "app_hide") {
      bool show = c == "app_show";
      shell::Shell* shell = &handle_.shell();
      answer_on_main(handle_, invoke.resolver, [shell, show]() -> Result<json> {
        for (shell::Window* w : shell->windows()) {
          // The list can still hold windows marked destroyed, and their GTK widgets must not be
          // touched.
          if (w->destroyed) continue;
          show ? gtk_widget_show(GTK_WIDGET(w->gtk)) : gtk_widget_hide(GTK_WIDGET(w->gtk));
        }
        return nullptr;
      });
    } else if (c == "default_window_icon") {
      default_window_icon(invoke);
    } else if (c == "set_app_theme") {
      auto theme = optional_arg<std::string>(invoke, "theme");
      if (!theme) return reject(invoke, theme.error());
      // A call without a theme passes this check. The empty optional then goes to apply_theme
      // together with the desktop's own preference, which is read on the main thread. A given
      // theme is compared exactly, so "Dark" is refused.
      if (*theme && **theme != "light" && **theme != "dark") {
        return reject(invoke, detail::invalid_argument(
                                  invoke, "theme",
                                  "unknown variant `" + **theme + "`, expected `light` or `dark`"));
      }
      shell::Shell* shell = &handle_.shell();
      answer_on_main(handle_, invoke.resolver, [shell, theme = *theme]() -> Result<json> {
        apply_theme(theme, shell->desktop_prefers_dark());
        return nullptr;
      });
    } else if (c == "set_dock_visibility") {
      // There is no dock icon to show or hide on this desktop.
      auto visible = arg<bool>(invoke, "visible");
      // The argument has no effect but is still read, so a call with a missing or wrong "visible"
      // fails.
      if (!visible) return reject(invoke, visible.error());
      invoke.resolver.resolve(nullptr);
    } else if (c == "fetch_data_store_identifiers") {
      // Browsing data lives in one directory per window record here, not in named stores.
      invoke.resolver.resolve(json::array());
    } else if (c == "remove_data_store") {
      auto uuid = arg<std::vector<std::uint8_t>>(invoke, "uuid");
      // A malformed uuid is rejected; a well-formed one is answered with null and changes nothing.
      if (!uuid) return reject(invoke, uuid.error());
      invoke.resolver.resolve(nullptr);
    } else {
      return false;  // register_listener, remove_listener and anything unknown
    }
    return true;
  }

 private:
  // Returns true although the call failed: the command was recognised and answered, and false
  // would tell the caller that this group does not know it.
  static bool reject(Invoke& invoke, const Error& error) {
    invoke.resolver.reject(error.message);
    return true;
  }

  // A new image in the caller's table holding the settings' window icon.
  void default_window_icon(Invoke& invoke) {
    const settings::Icon& icon = settings_->default_window_icon;
    auto image = make_image(icon.rgba, icon.width, icon.height);
    // A zero width, or pixels that make_image refuses, means there is no icon to give. The page
    // gets null in place of a resource id, and nothing is added to the table.
    if (!image || icon.width == 0) {
      invoke.resolver.resolve(nullptr);
      return;
    }
    auto rid = tables_->add(scope_of(invoke), std::make_shared<Image>(std::move(*image)));
    invoke.resolver.resolve(rid);
  }

  shell::ShellHandle handle_;
  const settings::AppSettings* settings_ = nullptr;
  std::shared_ptr<ResourceTables> tables_;
};

}  // namespace

std::unique_ptr<CommandGroup> app(std::shared_ptr<ResourceTables> tables) {
  return std::make_unique<App>(std::move(tables));
}

}  // namespace quizora::bridge::commands
