#pragma once

// The path group's logic: base directories by code and operations on path text. No GTK here.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quizora::bridge::commands {

// What the base directories depend on besides the environment.
struct BaseDirectoryInputs {
  std::string identifier;                   // the settings' identifier
  std::optional<std::string> resource_dir;  // the packaged-resource directory, if known
};

// The code of a base directory: an integer from 1 to 23. Anything else fails with
// "invalid value: {value}, expected one of: 1, 2, ..., 23".
Result<int> base_directory_code(const nlohmann::json& value);
// The absolute path of a base directory, read from the environment, the password database and
// user-dirs.dirs; "unknown path" when this system has none.
Result<std::string> base_directory(int code, const BaseDirectoryInputs& inputs);
// $TMPDIR when set and absolute, else /tmp.
std::string temp_directory();
// Where an installed executable finds its packaged resources: <prefix>/lib/<name> for an
// executable in <prefix>/bin (/usr, /usr/local, an AppImage's usr), else the executable's own
// directory.
std::string resource_directory(std::string_view executable, std::string_view name);

// "." components dropped, each ".." removing the component before it (at the root it is dropped,
// at the start of a relative path it is kept), repeated slashes collapsed; "." when nothing is
// left of a relative path. The file system is not consulted.
std::string normalize_path(std::string_view path);
// The non-empty elements joined with "/", normalised.
std::string join_paths(const std::vector<std::string>& paths);
// `cwd` with each element appended in turn, an absolute element replacing what came before,
// normalised. `cwd` is asked only when no element is absolute.
Result<std::string> resolve_paths(const std::vector<std::string>& paths,
                                  const std::function<Result<std::string>()>& cwd);
// The current working directory, or the operating-system error.
Result<std::string> current_directory();

// "path does not have a parent"
Result<std::string> path_dirname(std::string_view path);
// The extension without its dot; "path does not have an extension".
Result<std::string> path_extname(std::string_view path);
// The last component, without `ext` when it ends with it; "path does not have a basename".
Result<std::string> path_basename(std::string_view path,
                                  const std::optional<std::string>& ext = std::nullopt);
bool path_is_absolute(std::string_view path);

}  // namespace quizora::bridge::commands
