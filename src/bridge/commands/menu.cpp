#include "bridge/commands/commands.h"

namespace quizora::bridge::commands {

std::unique_ptr<shell::Service> menu() { return std::make_unique<Group>("menu"); }

}  // namespace quizora::bridge::commands
