#pragma once

// Making the program the desktop's handler for a link scheme: the handler entry in the user's
// data directory, the desktop's database and default, and the user's "mimeapps.list".

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quizora::integration {

// How long a desktop tool may run before the registration stops waiting for it.
inline constexpr std::chrono::seconds kToolTimeout{60};
// How long the page's question whether a scheme is ours may wait for `xdg-mime query`.
inline constexpr std::chrono::seconds kQueryTimeout{10};

using Registered = std::function<void(Result<void>)>;

struct HandlerRegistration {
  Result<std::string> executable = fail("no executable");  // resolved once at start
  std::optional<std::string> appimage;  // set only when the program runs from an AppImage
  std::optional<std::string> product_name;
  std::vector<std::string> environment;  // for update-desktop-database and xdg-mime

  // Creates or brings up to date the handler entry, then runs `update-desktop-database` on its
  // directory and, once that has ended, `xdg-mime default`. The first failing step ends it with
  // its error. Nothing waits for the tools: `done` gets the result on the default main context
  // once they have run, or at once when a step before them fails.
  void register_scheme(std::string_view scheme, Registered done) const;
  // Registers the schemes one after the other in the same way, stopping at the first failure.
  void register_schemes(std::vector<std::string> schemes, Registered done) const;
  // Removes the program's default for the scheme from "mimeapps.list" (another handler's
  // default stays) and writes the file back.
  Result<void> unregister_scheme(std::string_view scheme) const;
  // Whether `xdg-mime query default` names the handler entry.
  Result<bool> is_registered(std::string_view scheme) const;

  Result<std::string> handler_file() const;
};

// The running program's path, symbolic links resolved.
Result<std::string> running_executable();

}  // namespace quizora::integration
