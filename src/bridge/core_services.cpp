#include "bridge/core_services.h"

#include <string>

namespace quizora::bridge {
namespace {

// A command group whose commands arrive with the bridge's transport.
class CommandGroup : public shell::Service {
 public:
  explicit CommandGroup(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

std::vector<std::unique_ptr<shell::Service>> core_services() {
  std::vector<std::unique_ptr<shell::Service>> services;
  for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image",
                           "menu", "__KITE_CHANNEL__"}) {
    services.push_back(std::make_unique<CommandGroup>(name));
  }
  return services;
}

}  // namespace quizora::bridge
