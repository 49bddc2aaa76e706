/*
 * Makes the services, notes where two of them live, then hands them all to one list that owns
 * them. Creation follows dependencies, since the webview group takes the window group and the menu
 * takes the channel service; the list has its own order.
 */
#include "bridge/core_services.h"

#include "bridge/channels.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/resources.h"
#include "bridge/events.h"

namespace quizora::bridge {

#ifdef QUIZORA_TEST_HOOKS
namespace commands {
std::unique_ptr<CommandGroup> test_hooks();  // commands/test_hooks.cpp
}
#endif

CoreServices core_services() {
  auto tables = std::make_shared<commands::ResourceTables>();
  auto channels = std::make_unique<ChannelService>();
  auto window = commands::window(tables);
  auto webview = commands::webview(*window);
  auto menu = commands::menu(tables, *channels);
  auto events = std::make_unique<EventService>();

  CoreServices core;
  // Taken before the moves below empty the unique_ptrs; moving one leaves its object in place, so
  // the pointer still holds.
  core.channels = channels.get();
  core.events = events.get();
  auto& services = core.services;
  services.push_back(commands::path());
  services.push_back(std::move(events));
  services.push_back(std::move(window));
  services.push_back(std::move(webview));
  services.push_back(commands::app(tables));
  services.push_back(commands::resources(tables));
  services.push_back(commands::image(tables));
  services.push_back(std::move(menu));
  services.push_back(std::move(channels));
#ifdef QUIZORA_TEST_HOOKS
  services.push_back(commands::test_hooks());
#endif
  return core;
}

}  // namespace quizora::bridge
