#include "integration/deep_link.h"

#include <algorithm>

#include "bridge/args.h"
#include "integration/bus.h"
#include "integration/desktop_entry.h"
#include "integration/opener_rules.h"
#include "integration/process.h"
#include "platform/utf8.h"
#include "shell/launch.h"
#include "shell/shell.h"

namespace quizora::integration {

Result<void> DeepLinkService::initialise(shell::ShellHandle handle, const nlohmann::json& config) {
  handle_ = handle;
  auto schemes = deep_link_schemes(config);
  if (!schemes) return std::unexpected(schemes.error());
  schemes_ = std::move(*schemes);
  executable_ = running_executable();
  // Comes last because intake reads `schemes_` and emits through `handle_`.
  intake(handle.launch().args);
  return {};
}

void DeepLinkService::intake(const std::vector<std::string>& args) {
  if (!schemes_ || args.size() != 2) return;
  // An argument that is not UTF-8 is read with its invalid bytes replaced, as the relay
  // forwards it, so that a link reads the same whether or not a copy was running.
  auto url = platform::Url::parse(platform::valid_utf8(args[1]));
  if (!url) return;
  if (std::find(schemes_->begin(), schemes_->end(), url->scheme) == schemes_->end()) return;
  std::lock_guard guard(lock_);
  current_ = std::move(*url);
  handle_.emit(std::string(kNewUrlEvent), nlohmann::json::array({current_->href()}));
}

std::optional<std::string> DeepLinkService::current() const {
  std::lock_guard guard(lock_);
  if (!current_) return std::nullopt;
  return current_->href();
}

HandlerRegistration DeepLinkService::registration() const {
  const auto& launch = handle_.launch();
  HandlerRegistration r;
  r.executable = executable_;
  if (launch.runs_from_appimage) r.appimage = launch.appimage;
  r.product_name = handle_.settings().product_name;
  r.environment =
      launch_environment(current_environment(), launch.runs_from_appimage, launch.appdir);
  return r;
}

void DeepLinkService::register_all(Registered done) {
  // Without a configuration there is nothing to register, which counts as success.
  if (!schemes_) return done({});
  registration().register_schemes(*schemes_, std::move(done));
}

Result<void> DeepLinkService::unregister_scheme(std::string_view scheme) {
  return registration().unregister_scheme(scheme);
}

Result<bool> DeepLinkService::is_registered(std::string_view scheme) {
  return registration().is_registered(scheme);
}

bool DeepLinkService::handle_command(bridge::Invoke& invoke) {
  const std::string& command = invoke.command;
  if (command != "get_current" && command != "register" && command != "unregister" &&
      command != "is_registered") {
    return false;
  }
  auto failed = invoke.resolver.failure_answer();
  handle_.shell().workers().submit(
      [this, invoke = std::move(invoke)] {
        const auto& resolver = invoke.resolver;
        if (invoke.command == "get_current") {
          auto link = current();
          resolver.resolve(link ? nlohmann::json::array({*link}) : nlohmann::json());
          return;
        }
        auto protocol = bridge::arg<std::string>(invoke, "protocol");
        if (!protocol) {
          resolver.reject(protocol.error().message);
          return;
        }
        if (invoke.command == "is_registered") {
          auto registered = is_registered(*protocol);
          if (registered) {
            resolver.resolve(*registered);
          } else {
            resolver.reject(registered.error().message);
          }
          return;
        }
        auto answer = [resolver](Result<void> done) {
          if (done) {
            resolver.resolve(nullptr);
          } else {
            resolver.reject(done.error().message);
          }
        };
        if (invoke.command == "register") {
          registration().register_scheme(*protocol, answer);
        } else {
          answer(unregister_scheme(*protocol));
        }
      },
      std::move(failed));
  return true;
}

}  // namespace quizora::integration
