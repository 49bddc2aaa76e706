#pragma once

// The opener's rules: scope entries and the decisions over them, the launcher candidates and
// the environment that launched programs get.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "integration/process.h"
#include "platform/error.h"
#include "platform/glob.h"
#include "platform/url_pattern.h"

namespace quizora::integration {

// Which launcher (`with`) an entry permits: absent: the default handler only; true: any or
// none; false: nothing at all; a string: exactly that one.
struct AppRule {
  enum class Kind { DefaultOnly, Any, Nothing, Exactly };
  Kind kind = Kind::DefaultOnly;
  std::string program;  // Exactly

  bool permits(const std::optional<std::string>& with) const;
};

struct UrlEntry {
  platform::UrlPattern pattern;
  AppRule app;
};
struct PathEntry {
  std::string glob;  // variables already expanded
  AppRule app;
};

// The entries of one allow or deny list, split by kind.
struct ScopeEntries {
  std::vector<UrlEntry> urls;
  std::vector<PathEntry> paths;
};

// Expands a leading base-directory variable of a path entry ("$HOME/…"); none drops the entry.
using PathVariables = std::function<std::optional<std::string>(std::string_view name)>;

// Reads one list of scope entries. An entry with neither `url` nor `path`, a `url` that is not a
// pattern, or an `app` of another type fails with its error; a `path` whose leading variable
// is unknown is dropped.
Result<ScopeEntries> read_scope_entries(const std::vector<nlohmann::json>& values,
                                        const PathVariables& variables);

// The entries of the command's scopes and of the group's, each allowed and denied.
struct OpenerScope {
  ScopeEntries allow;
  ScopeEntries deny;
  void add(ScopeEntries allowed, ScopeEntries denied);
};

// "Not allowed to open url {url}" (+ " with {with}") unless an allowed entry matches the
// address and permits `with`, and no denied entry matches it. A denied entry refuses its
// addresses whatever the launcher. A text that is not an absolute URL matches nothing.
Result<void> check_url_scope(const OpenerScope& scope, std::string_view url,
                             const std::optional<std::string>& with);
// "Not allowed to open path {path}" (+ " with {with}") unless an allowed entry matches the path
// and permits `with`, and no denied entry matches it.
Result<void> check_path_scope(const OpenerScope& scope, std::string_view path,
                              const std::optional<std::string>& with,
                              bool require_literal_leading_dot);

// A target beginning with "-" as "./" followed by it, so that no launcher reads it as an option.
std::string option_safe(std::string_view target);

// A WSL target as Windows sees it: "/mnt/c/x/y" -> "C:\x\y"; another absolute path ->
// "\\wsl$\{distro}\x\y"; anything else (an address) unchanged.
std::string wsl_target(std::string_view target, std::string_view distro);

inline constexpr std::string_view kWslTargetVariable = "QUIZORA_OPEN_TARGET";

// The default handler's candidates in order: under WSL powershell.exe first (the target in
// an environment variable); then xdg-open, gio open, gnome-open, kde-open --.
std::vector<Command> default_handler_candidates(std::string_view target, bool wsl,
                                                std::string_view wsl_distro,
                                                const std::vector<std::string>& environment);

// Starts the first candidate that can be started, detached; when none can, fails with the
// error of the last one.
Result<void> start_first(const std::vector<Command>& candidates);

// The environment for programs the client starts. When it runs from an AppImage, the
// AppImage's own settings are removed so that the user's programs do not start with the
// client's libraries: LD_LIBRARY_PATH, LD_PRELOAD and the AppImage's variables, and the
// entries of PATH and XDG_DATA_DIRS inside `appdir`.
std::vector<std::string> launch_environment(std::vector<std::string> environment,
                                            bool from_appimage,
                                            const std::optional<std::string>& appdir);

}  // namespace quizora::integration
