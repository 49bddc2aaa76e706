#include "bridge/commands/commands.h"

namespace quizora::bridge::commands {

std::unique_ptr<shell::Service> webview() { return std::make_unique<Group>("webview"); }

}  // namespace quizora::bridge::commands
