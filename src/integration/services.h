#pragma once

// The desktop-integration services: the single-instance relay, deep links and the opener.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "integration/deep_link.h"
#include "shell/shell.h"

namespace quizora::integration {

// Receives a second start's arguments and working directory, on the relay's own thread.
using RelayCallback =
    std::function<void(shell::ShellHandle, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<shell::Service> single_instance_service(RelayCallback callback);
std::unique_ptr<DeepLinkService> deep_link_service();
std::unique_ptr<shell::Service> opener_service(bool open_link_clicks);

}  // namespace quizora::integration
