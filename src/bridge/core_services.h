#pragma once

// The bridge's services: the core command groups and the channel service, in the order the
// shell hosts them.

#include <memory>
#include <vector>

#include "shell/service.h"

namespace quizora::bridge {

std::vector<std::unique_ptr<shell::Service>> core_services();

}  // namespace quizora::bridge
