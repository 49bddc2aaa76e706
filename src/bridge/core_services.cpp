/*
 * Assembles the bridge's services in one vector and hands ownership of them to the caller, keeping
 * nothing here. The push order is the hosting order, so a new service goes where it should be
 * hosted; the test hooks, in builds that define QUIZORA_TEST_HOOKS, come last.
 */
#include "bridge/core_services.h"

#include "bridge/channels.h"
#include "bridge/commands/commands.h"
#include "bridge/events.h"

namespace quizora::bridge {

#ifdef QUIZORA_TEST_HOOKS
namespace commands {
std::unique_ptr<shell::Service> test_hooks();  // commands/test_hooks.cpp
}
#endif

std::vector<std::unique_ptr<shell::Service>> core_services() {
  std::vector<std::unique_ptr<shell::Service>> services;
  services.push_back(commands::path());
  services.push_back(std::make_unique<EventService>());
  services.push_back(commands::window());
  services.push_back(commands::webview());
  services.push_back(commands::app());
  services.push_back(commands::resources());
  services.push_back(commands::image());
  services.push_back(commands::menu());
  services.push_back(std::make_unique<ChannelService>());
#ifdef QUIZORA_TEST_HOOKS
  services.push_back(commands::test_hooks());
#endif
  return services;
}

}  // namespace quizora::bridge
