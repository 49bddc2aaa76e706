#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace quizora::shell {

// Window and web view labels use only ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_label(std::string_view label);
Result<void> validate_label(std::string_view label);

std::string window_exists_error(std::string_view label);
std::string webview_exists_error(std::string_view label);

}  // namespace quizora::shell
