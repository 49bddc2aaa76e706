#pragma once

// The core command groups, one service each. A group that works with another's state is given
// it here, when the groups are assembled.

#include <memory>
#include <string>

#include "bridge/command.h"

namespace quizora::bridge {
class ChannelService;
}

namespace quizora::bridge::commands {

class ResourceTables;

// `tables`: the resource tables the "resources" group owns (see `resources`).
std::unique_ptr<CommandGroup> app(std::shared_ptr<ResourceTables> tables);
std::unique_ptr<CommandGroup> path();
std::unique_ptr<CommandGroup> window(std::shared_ptr<ResourceTables> tables);
// `windows`: the "window" group, which also makes the windows of "create_webview_window".
std::unique_ptr<CommandGroup> webview(CommandGroup& windows);
std::unique_ptr<CommandGroup> resources(std::shared_ptr<ResourceTables> tables);
std::unique_ptr<CommandGroup> image(std::shared_ptr<ResourceTables> tables);
// `channels`: the channel service, which binds the page channels of menu item handlers.
std::unique_ptr<CommandGroup> menu(std::shared_ptr<ResourceTables> tables,
                                   ChannelService& channels);

// A group that only names itself and, optionally, adds one page script.
class Group : public CommandGroup {
 public:
  explicit Group(std::string name, std::string script_body = {});
  std::string_view name() const override { return name_; }
  std::vector<shell::PageScript> page_scripts() const override;

 private:
  std::string name_;
  std::string script_body_;
};

}  // namespace quizora::bridge::commands
