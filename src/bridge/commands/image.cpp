#include "bridge/commands/commands.h"

namespace quizora::bridge::commands {

std::unique_ptr<shell::Service> image() { return std::make_unique<Group>("image"); }

}  // namespace quizora::bridge::commands
