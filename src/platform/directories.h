#pragma once

// Directories on the local file system.

#include <string>

#include "platform/error.h"

namespace quizora::platform {

// Creates `path` and its missing parents (mode 0777 less the umask); succeeds when `path` is a
// directory at the end, whether made here or already there.
Result<void> create_directories(const std::string& path);

}  // namespace quizora::platform
