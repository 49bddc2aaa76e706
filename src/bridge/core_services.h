#pragma once

// The bridge's services: the core command groups and the channel service, in the order the
// shell hosts them, each given the others it works with as they are made.

#include <memory>
#include <vector>

#include "bridge/command.h"
#include "shell/service.h"

namespace quizora::bridge {

class ChannelSender;

struct CoreServices {
  std::vector<std::unique_ptr<CommandGroup>> services;
  // The channel service among them, where the transport sends big and binary answers.
  ChannelSender* channels = nullptr;
  // The event service among them, where the shell's events go.
  shell::EventSink* events = nullptr;
};

CoreServices core_services();

}  // namespace quizora::bridge
