#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "settings/settings.h"
#include "shell/main_thread.h"

namespace quizora::shell {

class Shell;
class Service;
struct Window;
struct LaunchEnvironment;

// A copyable handle to the running shell, valid from the first service initialisation until the
// process ends. Thread-safe members say so; the rest are for the main thread.
class ShellHandle {
 public:
  ShellHandle() = default;
  explicit ShellHandle(Shell* shell) : shell_(shell) {}

  const settings::AppSettings& settings() const;  // any thread
  MainThread& main_thread() const;                // any thread
  const LaunchEnvironment& launch() const;        // any thread
  Shell& shell() const { return *shell_; }

  // Emits an event to everyone; does nothing until the event service is in place.
  void emit(const std::string& event, const nlohmann::json& payload) const;

  // Runs `fn` with the window of `label` on the main thread (posted from other threads).
  Result<void> with_window(std::string label, std::function<void(Window*)> fn) const;

 private:
  Shell* shell_ = nullptr;
};

using SetupHook = std::function<Result<void>(ShellHandle)>;

}  // namespace quizora::shell
