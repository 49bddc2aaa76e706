#include "bridge/commands/commands.h"
#include "bridge/scripts.h"

namespace quizora::bridge::commands {

std::unique_ptr<shell::Service> path() { return std::make_unique<Group>("path", scripts::path_constants()); }

}  // namespace quizora::bridge::commands
