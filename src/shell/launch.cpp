/*
 * Settles start-up facts from the environment and /proc: the WebKit renderer default, the AppImage
 * state and the browsing-data location. LaunchEnvironment::read combines the executable's path
 * with the mount prefix rule; the other functions work independently.
 */
#include "shell/launch.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/log.h"
#include "platform/xdg.h"

namespace quizora::shell {

Result<void> apply_dmabuf_default() {
  // A variable set to an empty string also counts as present and is left alone.
  if (std::getenv(kDmabufVariable)) return {};
  if (setenv(kDmabufVariable, "1", 0) != 0) {
    return fail(std::string("failed to set environment variable `") + kDmabufVariable +
                "` to `1`: " + os_error(errno).message);
  }
  return {};
}

// With tmpdir "/var/tmp", "/var/tmp/.mount_abc/app" matches and "/tmp/.mount_abc/app" does not.
bool is_appimage_path(std::string_view executable, const char* tmpdir) {
  std::string prefix = std::string(tmpdir ? tmpdir : "/tmp") + "/.mount_";
  return executable.starts_with(prefix);
}

std::optional<std::string> browsing_data_directory(const std::optional<std::string>& configured,
                                                   const std::string& identifier) {
  if (configured) return configured;
  auto base = platform::data_home();
  if (!base) return std::nullopt;
  return *base + "/" + identifier;
}

std::string current_executable() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminating null, so the string is built from the returned length.
  return n > 0 ? std::string(buffer, n) : std::string();
}

LaunchEnvironment LaunchEnvironment::read(int argc, char** argv) {
  LaunchEnvironment env;
  for (int i = 0; i < argc; ++i) env.args.emplace_back(argv[i]);
  if (const char* v = std::getenv("APPIMAGE")) env.appimage = v;
  if (const char* v = std::getenv("APPDIR")) env.appdir = v;
  // Without either variable the executable is not examined and runs_from_appimage stays false.
  if (env.appimage || env.appdir) {
    env.runs_from_appimage = is_appimage_path(current_executable(), std::getenv("TMPDIR"));
    if (!env.runs_from_appimage) {
      QZ_WARN(platform::kProgramTarget, "src/shell/launch",
              "`APPDIR` or `APPIMAGE` environment variable found but this application was not "
              "detected as an AppImage; this might be a security issue.");
    }
  }
  return env;
}

}  // namespace quizora::shell
