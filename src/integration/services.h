#pragma once

// The desktop-integration services: the single-instance relay, deep links and the opener.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/access.h"
#include "integration/bus.h"
#include "integration/deep_link.h"
#include "shell/shell.h"

namespace quizora::integration {

// Carries out a second start's launch, given its arguments and working directory, on the relay's
// own thread once the application is up (the loop's Ready event: every service set up, the
// windows made); launches that come earlier wait for it, in order. It hands its work to the main
// loop and returns; the caller is answered once that work has run there, or refused should the
// copy have begun to exit meanwhile. `ids` are the startup ids the launch gave for its window
// (none from a peer that gives only the command line).
using RelayCallback = std::function<void(shell::ShellHandle, std::vector<std::string> args,
                                         std::string cwd, StartupIds ids)>;

// `own_ids` are this start's own startup ids, read before the window system took them from the
// environment: they go with its launch should it hand it to a copy that won the name first.
std::unique_ptr<shell::Service> single_instance_service(RelayCallback callback,
                                                        StartupIds own_ids = {});
std::unique_ptr<DeepLinkService> deep_link_service();
// `scopes` (the access authority's, never null) gives the scopes of the grants that admitted a
// call.
std::unique_ptr<bridge::CommandGroup> opener_service(
    bool open_link_clicks, std::shared_ptr<const bridge::CommandScopes> scopes);

}  // namespace quizora::integration
