#include "bridge/core_services.h"

#include "bridge/commands/commands.h"
#include "bridge/scripts.h"

namespace quizora::bridge {

std::vector<std::unique_ptr<shell::Service>> core_services() {
  std::vector<std::unique_ptr<shell::Service>> services;
  services.push_back(commands::path());
  services.push_back(std::make_unique<commands::Group>("event", scripts::event_unregister_listener()));
  services.push_back(commands::window());
  services.push_back(commands::webview());
  services.push_back(commands::app());
  services.push_back(commands::resources());
  services.push_back(commands::image());
  services.push_back(commands::menu());
  services.push_back(std::make_unique<commands::Group>("__KITE_CHANNEL__"));
  return services;
}

}  // namespace quizora::bridge
