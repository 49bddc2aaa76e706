#include "bridge/core_services.h"

#include <string>

#include "bridge/scripts.h"
#include "shell/shell.h"

namespace quizora::bridge {
namespace {

// A command group; its commands arrive with the transport.
class CommandGroup : public shell::Service {
 public:
  explicit CommandGroup(std::string name, std::string script = {})
      : name_(std::move(name)), script_(std::move(script)) {}
  std::string_view name() const override { return name_; }
  std::vector<shell::PageScript> page_scripts() const override {
    if (script_.empty()) return {};
    return {{scripts::service_script(script_)}};
  }

 private:
  std::string name_;
  std::string script_;
};

// The application's identity.
class AppGroup : public CommandGroup {
 public:
  AppGroup() : CommandGroup("app") {}
  Result<void> initialise(shell::ShellHandle handle, const nlohmann::json&) override {
    settings_ = &handle.settings();
    return {};
  }
  bool handle_command(shell::Invoke& invoke) override {
    const auto& s = *settings_;
    if (invoke.command == "version") {
      invoke.resolver.resolve(s.version.value_or(s.package.version.to_string()));
    } else if (invoke.command == "name") {
      invoke.resolver.resolve(s.product_name.value_or(s.package.name));
    } else if (invoke.command == "identifier") {
      invoke.resolver.resolve(s.identifier);
    } else if (invoke.command == "kite_version") {
      invoke.resolver.resolve("2.11.6");
    } else {
      return false;
    }
    return true;
  }

 private:
  const settings::AppSettings* settings_ = nullptr;
};

}  // namespace

std::vector<std::unique_ptr<shell::Service>> core_services() {
  std::vector<std::unique_ptr<shell::Service>> services;
  services.push_back(std::make_unique<CommandGroup>("path", scripts::path_constants()));
  services.push_back(std::make_unique<CommandGroup>("event", scripts::event_unregister_listener()));
  services.push_back(std::make_unique<CommandGroup>("window", scripts::window_drag_region()));
  services.push_back(std::make_unique<CommandGroup>("webview"));
  services.push_back(std::make_unique<AppGroup>());
  for (const char* name : {"resources", "image", "menu", "__KITE_CHANNEL__"}) {
    services.push_back(std::make_unique<CommandGroup>(name));
  }
  return services;
}

}  // namespace quizora::bridge
