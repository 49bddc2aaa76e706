/*
 * Checks window and web view labels against one permitted character set and builds the error texts
 * for refused or duplicate labels.
 */
#include "shell/labels.h"

#include <algorithm>

namespace quizora::shell {

// Every byte must match, so a space or any non-ASCII byte refuses the label; an empty label
// passes.
bool is_valid_label(std::string_view label) {
  return std::ranges::all_of(label, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Result<void> validate_label(std::string_view label) {
  if (is_valid_label(label)) return {};
  return fail("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
}

std::string window_exists_error(std::string_view label) {
  return "a window with label `" + std::string(label) + "` already exists";
}

std::string webview_exists_error(std::string_view label) {
  return "a webview with label `" + std::string(label) + "` already exists";
}

}  // namespace quizora::shell
