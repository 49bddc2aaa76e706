#include "integration/deep_link.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "bridge/args.h"
#include "integration/bus.h"
#include "integration/desktop_entry.h"
#include "integration/files.h"
#include "integration/opener_rules.h"
#include "integration/process.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/xdg.h"
#include "shell/launch.h"
#include "shell/shell.h"

namespace quizora::integration {
namespace {

constexpr const char* kLogTarget = "deep_link";
constexpr const char* kLogFile = "src/integration/deep_link";

Result<std::string> executable_path() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return std::unexpected(os_error(errno));
  if (static_cast<std::size_t>(n) >= sizeof buffer) return std::unexpected(os_error(ENAMETOOLONG));
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Runs one of the desktop's tools; a failure to start is logged and returned.
Result<void> run_tool(Command command) {
  std::string program = command.program;
  auto status = run_and_wait(command);
  if (!status) {
    QZ_ERROR(kLogTarget, kLogFile,
             "Failed to run OS command `" + program + "`: " + status.error().message);
    return std::unexpected(status.error());
  }
  return {};
}

}  // namespace

Result<void> DeepLinkService::initialise(shell::ShellHandle handle, const nlohmann::json& config) {
  handle_ = handle;
  auto schemes = deep_link_schemes(config);
  if (!schemes) return std::unexpected(schemes.error());
  schemes_ = std::move(*schemes);
  executable_ = executable_path();
  intake(handle.launch().args);
  ready_.store(true, std::memory_order_release);
  return {};
}

void DeepLinkService::intake(const std::vector<std::string>& args) {
  if (!schemes_ || args.size() != 2) return;
  // An argument that is not UTF-8 is read with its invalid bytes replaced, as the relay
  // forwards it, so that a link reads the same whether or not a copy was running.
  auto url = platform::Url::parse(valid_utf8(args[1]));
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

Result<std::string> DeepLinkService::handler_file() const {
  if (!executable_) return std::unexpected(executable_.error());
  return handler_file_name(*executable_);
}

std::vector<std::string> DeepLinkService::program_environment() const {
  const auto& launch = handle_.launch();
  return launch_environment(current_environment(), launch.runs_from_appimage, launch.appdir);
}

Result<void> DeepLinkService::register_all() {
  if (!schemes_) return {};
  for (const auto& scheme : *schemes_) {
    if (auto done = register_scheme(scheme); !done) return done;
  }
  return {};
}

Result<void> DeepLinkService::register_scheme(std::string_view scheme) {
  auto file_name = handler_file();
  if (!file_name) return std::unexpected(file_name.error());
  const auto& launch = handle_.launch();
  std::string exec = launch_command(
      *executable_, launch.runs_from_appimage ? launch.appimage : std::optional<std::string>());

  auto data_dir = platform::data_home();
  if (!data_dir) return fail("unknown path");
  std::string applications = *data_dir + "/applications";
  if (auto made = create_directories(applications); !made) return made;
  std::string target = applications + "/" + *file_name;
  std::string mime = scheme_mime_type(scheme);

  auto text = read_file(target);
  auto entry = text ? platform::Ini::parse(*text) : Result<platform::Ini>(fail(""));
  if (!entry) {
    std::string name = handle_.settings().product_name.value_or(*file_name);
    auto written = replace_file(target, new_handler_entry(name, exec, mime).serialise());
    if (!written) return written;
  } else if (update_handler_entry(*entry, exec, mime)) {
    if (auto written = replace_file(target, entry->serialise()); !written) return written;
  }

  auto environment = program_environment();
  if (auto ran = run_tool({"update-desktop-database", {applications}, environment}); !ran) {
    return ran;
  }
  return run_tool({"xdg-mime", {"default", *file_name, mime}, environment});
}

Result<void> DeepLinkService::unregister_scheme(std::string_view scheme) {
  auto config_dir = platform::config_home();
  if (!config_dir) return fail("unknown path");
  std::string path = *config_dir + "/mimeapps.list";
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  auto mimeapps = platform::Ini::parse(*text);
  if (!mimeapps) return std::unexpected(mimeapps.error());
  auto file_name = handler_file();
  if (!file_name) return std::unexpected(file_name.error());
  remove_default_handler(*mimeapps, scheme_mime_type(scheme), *file_name);
  return replace_file(path, mimeapps->serialise());
}

Result<bool> DeepLinkService::is_registered(std::string_view scheme) {
  auto file_name = handler_file();
  if (!file_name) return std::unexpected(file_name.error());
  auto captured = run_captured(
      {"xdg-mime", {"query", "default", scheme_mime_type(scheme)}, program_environment()});
  if (!captured) {
    QZ_ERROR(kLogTarget, kLogFile,
             "Failed to run OS command `xdg-mime`: " + captured.error().message);
    return std::unexpected(captured.error());
  }
  return valid_utf8(captured->out).find(*file_name) != std::string::npos;
}

bool DeepLinkService::handle_command(shell::Invoke& invoke) {
  const std::string& command = invoke.command;
  if (command != "get_current" && command != "register" && command != "unregister" &&
      command != "is_registered") {
    return false;
  }
  handle_.shell().workers().submit([this, invoke] {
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
    auto done =
        invoke.command == "register" ? register_scheme(*protocol) : unregister_scheme(*protocol);
    if (done) {
      resolver.resolve(nullptr);
    } else {
      resolver.reject(done.error().message);
    }
  });
  return true;
}

}  // namespace quizora::integration
