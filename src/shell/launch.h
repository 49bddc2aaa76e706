#pragma once

// What start-up reads from the process once: arguments, the AppImage variables, and the rules
// that decide on them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quizora::shell {

inline constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" unless the variable is present with any value.
// Fails with the message start-up prints.
Result<void> apply_dmabuf_default();

// True when `executable` lies in an AppImage mount: "{TMPDIR or /tmp}/.mount_" prefix.
bool is_appimage_path(std::string_view executable, const char* tmpdir);

struct LaunchEnvironment {
  std::vector<std::string> args;
  std::optional<std::string> appimage;
  std::optional<std::string> appdir;
  bool runs_from_appimage = false;

  // Reads the process's arguments and environment; warns when the AppImage variables are set
  // but the executable is not in an AppImage mount.
  static LaunchEnvironment read(int argc, char** argv);
};

// The browsing-data directory of a web view: `configured` when set, else the identifier under
// the user's data directory; none when that cannot be resolved.
std::optional<std::string> browsing_data_directory(const std::optional<std::string>& configured,
                                                   const std::string& identifier);

// The running executable's path (/proc/self/exe), or "" when unreadable.
std::string current_executable();

}  // namespace quizora::shell
