/*
 * Gives a command group its name and, when its script body is not empty, one page script wrapped
 * by scripts::service_script.
 */
#include "bridge/commands/commands.h"
#include "bridge/scripts.h"

namespace quizora::bridge::commands {

Group::Group(std::string name, std::string script_body)
    : name_(std::move(name)), script_body_(std::move(script_body)) {}

std::vector<shell::PageScript> Group::page_scripts() const {
  if (script_body_.empty()) return {};
  return {{scripts::service_script(script_body_)}};
}

}  // namespace quizora::bridge::commands
