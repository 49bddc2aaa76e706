#pragma once

// The desktop-integration services: the single-instance relay, deep links and the opener.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "integration/deep_link.h"
#include "shell/shell.h"

namespace quizora::integration {

// Carries out a second start's launch, given its arguments and working directory, on the relay's
// own thread once the application is up (the loop's Ready event: every service set up, the
// windows made); launches that come earlier wait for it, in order. It hands its work to the main
// loop and returns; the caller is answered once that work has run there, or refused should the
// copy have begun to exit meanwhile.
using RelayCallback =
    std::function<void(shell::ShellHandle, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<shell::Service> single_instance_service(RelayCallback callback);
std::unique_ptr<DeepLinkService> deep_link_service();
std::unique_ptr<shell::Service> opener_service(bool open_link_clicks);

}  // namespace quizora::integration
