#pragma once

// XDG base directories as the desktop defines them.

#include <optional>
#include <string>

namespace quizora::platform {

// The home directory: $HOME, else the password database.
std::optional<std::string> home_dir();
// $XDG_DATA_HOME when set and absolute, else ~/.local/share.
std::optional<std::string> data_home();
// $XDG_CONFIG_HOME when set and absolute, else ~/.config.
std::optional<std::string> config_home();
// $XDG_CACHE_HOME when set and absolute, else ~/.cache.
std::optional<std::string> cache_home();

}  // namespace quizora::platform
