#pragma once

// Deep links: the program's own link schemes. The service takes a link from a command line
// (its own, or one the relay forwards), keeps it as the current link and reports it to the
// page, and registers the program as the desktop's handler for its schemes.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "integration/registration.h"
#include "platform/url.h"
#include "shell/service.h"

namespace quizora::integration {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

class DeepLinkService : public bridge::CommandGroup {
 public:
  std::string_view name() const override { return "deep-link"; }
  Result<void> initialise(shell::ShellHandle handle, const nlohmann::json& config) override;
  bool handle_command(bridge::Invoke& invoke) override;

  // A command line, program name first: exactly one argument that is a URL of a configured
  // scheme becomes the current link and is sent to the page. Anything else is ignored. Any
  // thread, once initialised.
  void intake(const std::vector<std::string>& args);
  // The current link's serialisation, or none.
  std::optional<std::string> current() const;

  // Registers every configured scheme, stopping at the first failure; `done` gets the result
  // (see `HandlerRegistration::register_scheme`).
  void register_all(Registered done);
  Result<void> unregister_scheme(std::string_view scheme);
  Result<bool> is_registered(std::string_view scheme);

 private:
  // The registration as of now: the tools get the environment the program has at the time.
  HandlerRegistration registration() const;

  shell::ShellHandle handle_;
  std::optional<std::vector<std::string>> schemes_;  // none: no configuration
  Result<std::string> executable_ = fail("not initialised");

  mutable std::mutex lock_;  // guards current_ from the replacement through the event
  std::optional<platform::Url> current_;
};

}  // namespace quizora::integration
