#pragma once

// Reading a command's arguments from its body: a JSON object keyed by camelCase argument names.

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "shell/command.h"

namespace quizora::bridge {

namespace detail {
Result<const nlohmann::json*> argument(const shell::Invoke& invoke, std::string_view key,
                                       bool required);
Error invalid_argument(const shell::Invoke& invoke, std::string_view key, std::string_view error);
}  // namespace detail

// A required argument. Fails with the message the page receives.
template <class T>
Result<T> arg(const shell::Invoke& invoke, std::string_view key) {
  auto value = detail::argument(invoke, key, true);
  if (!value) return std::unexpected(value.error());
  try {
    return (*value)->get<T>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(detail::invalid_argument(invoke, key, e.what()));
  }
}

// An optional argument: missing or null is absent.
template <class T>
Result<std::optional<T>> optional_arg(const shell::Invoke& invoke, std::string_view key) {
  auto value = detail::argument(invoke, key, false);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<T>();
  try {
    return std::optional<T>((*value)->get<T>());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(detail::invalid_argument(invoke, key, e.what()));
  }
}

// "command {cmd} has an argument with no name with a non-optional value"
Error nameless_argument(const shell::Invoke& invoke);

}  // namespace quizora::bridge
