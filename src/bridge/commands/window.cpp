#include "bridge/commands/commands.h"
#include "bridge/scripts.h"

namespace quizora::bridge::commands {

std::unique_ptr<shell::Service> window() { return std::make_unique<Group>("window", scripts::window_drag_region()); }

}  // namespace quizora::bridge::commands
