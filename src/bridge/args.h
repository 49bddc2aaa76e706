#pragma once

// Reading a command's arguments from its body: a JSON object keyed by camelCase argument names.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.h"
#include "platform/error.h"

namespace quizora::bridge {

namespace detail {
// The JSON library converts any number to any arithmetic type (-1 becomes 4294967295, 1.5
// becomes 1); an integer argument must be a whole number in the type's range instead.
template <class T>
T read(const nlohmann::json& value) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    bool whole = value.is_number_integer();
    if (whole && value.is_number_unsigned()) {
      whole = value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<T>::max());
    } else if (whole) {
      auto v = value.get<std::int64_t>();
      whole = v >= std::int64_t(std::numeric_limits<T>::min()) &&
              (v < 0 || std::uint64_t(v) <= std::uint64_t(std::numeric_limits<T>::max()));
    }
    if (!whole) {
      throw nlohmann::json::type_error::create(
          302,
          "expected an integer between " + std::to_string(std::numeric_limits<T>::min()) + " and " +
              std::to_string(std::numeric_limits<T>::max()) + ", found " + value.dump(),
          &value);
    }
  }
  return value.get<T>();
}

Result<const nlohmann::json*> argument(const Invoke& invoke, std::string_view key, bool required);
Error invalid_argument(const Invoke& invoke, std::string_view key, std::string_view error);
}  // namespace detail

// A required argument. Fails with the message the page receives.
template <class T>
Result<T> arg(const Invoke& invoke, std::string_view key) {
  auto value = detail::argument(invoke, key, true);
  if (!value) return std::unexpected(value.error());
  try {
    return detail::read<T>(**value);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(detail::invalid_argument(invoke, key, e.what()));
  }
}

// An optional argument: missing or null is absent.
template <class T>
Result<std::optional<T>> optional_arg(const Invoke& invoke, std::string_view key) {
  auto value = detail::argument(invoke, key, false);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<T>();
  try {
    return std::optional<T>(detail::read<T>(**value));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(detail::invalid_argument(invoke, key, e.what()));
  }
}

// How a JSON value reads in a type error: "integer `5`", "string \"x\"", "map", ...
std::string describe_json(const nlohmann::json& value);

// "command {cmd} has an argument with no name with a non-optional value"
Error nameless_argument(const Invoke& invoke);

}  // namespace quizora::bridge
