#pragma once

// The core command groups, one service each.

#include <memory>
#include <string>

#include "shell/service.h"

namespace quizora::bridge::commands {

std::unique_ptr<shell::Service> app();
std::unique_ptr<shell::Service> path();
std::unique_ptr<shell::Service> window();
std::unique_ptr<shell::Service> webview();
std::unique_ptr<shell::Service> resources();
std::unique_ptr<shell::Service> image();
std::unique_ptr<shell::Service> menu();

// A group that only names itself and, optionally, adds one page script.
class Group : public shell::Service {
 public:
  explicit Group(std::string name, std::string script_body = {});
  std::string_view name() const override { return name_; }
  std::vector<shell::PageScript> page_scripts() const override;

 private:
  std::string name_;
  std::string script_body_;
};

}  // namespace quizora::bridge::commands
