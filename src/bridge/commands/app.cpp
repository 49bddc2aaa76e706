#include "bridge/commands/commands.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {
namespace {

// The application's identity.
class App : public Group {
 public:
  App() : Group("app") {}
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

std::unique_ptr<shell::Service> app() { return std::make_unique<App>(); }

}  // namespace quizora::bridge::commands
