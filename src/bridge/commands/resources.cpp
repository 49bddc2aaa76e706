#include "bridge/commands/commands.h"

namespace quizora::bridge::commands {

std::unique_ptr<shell::Service> resources() { return std::make_unique<Group>("resources"); }

}  // namespace quizora::bridge::commands
