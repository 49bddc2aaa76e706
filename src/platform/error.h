#pragma once

#include <expected>
#include <string>

namespace quizora {

// An error as the page or the user sees it: the message is the whole text.
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// "{strerror} (os error {n})", the form every file and process error takes.
Error os_error(int errnum);

}  // namespace quizora
