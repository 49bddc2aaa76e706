#pragma once

// XDG base directories as the desktop defines them.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quizora::platform {

// The home directory: $HOME, else the password database.
std::optional<std::string> home_dir();
// $XDG_DATA_HOME when set and absolute, else ~/.local/share.
std::optional<std::string> data_home();
// $XDG_CONFIG_HOME when set and absolute, else ~/.config.
std::optional<std::string> config_home();
// $XDG_CACHE_HOME when set and absolute, else ~/.cache.
std::optional<std::string> cache_home();
// $XDG_BIN_HOME when set and absolute, else ~/.local/bin.
std::optional<std::string> bin_home();
// $XDG_RUNTIME_DIR when set and absolute; there is no default.
std::optional<std::string> runtime_dir();

// The assignments of a `user-dirs.dirs` file, by the name between "XDG_" and "_DIR" ("MUSIC"
// for XDG_MUSIC_DIR). Each value is a double-quoted path, absolute or starting with "$HOME"
// (expanded to `home`), with backslash escapes; other lines and values are skipped. A later
// assignment replaces an earlier one, as when the shell sources the file. Trailing slashes are
// dropped.
std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home);
// One user directory ("MUSIC", "DOCUMENTS", "DOWNLOAD", "PICTURES", "PUBLICSHARE", "VIDEOS",
// "DESKTOP", "TEMPLATES") from user-dirs.dirs in the configuration directory; absent when the
// file or the entry is missing.
std::optional<std::string> user_dir(std::string_view name);

}  // namespace quizora::platform
