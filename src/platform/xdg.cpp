#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quizora::platform {
namespace {

std::optional<std::string> from_env_or_home(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home + "/" + fallback;
}

}  // namespace

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size : 16384);
  passwd entry{}, *result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !result->pw_dir || !*result->pw_dir)
    return std::nullopt;
  return result->pw_dir;
}

std::optional<std::string> data_home() { return from_env_or_home("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> config_home() { return from_env_or_home("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> cache_home() { return from_env_or_home("XDG_CACHE_HOME", ".cache"); }

}  // namespace quizora::platform
