#pragma once

// Reading and replacing small text files the desktop owns.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace quizora::integration {

// The whole file; a failure is the operating-system error.
Result<std::string> read_file(const std::string& path);

// Replaces the file at `path` with `text` atomically: the text goes to a temporary file in the
// same directory, is flushed to disk and renamed over the old file, so that a crash or a full
// disk leaves either the old file or the new one whole. An existing file keeps its mode; a new
// one gets `new_mode` less the umask. When `path` is a symbolic link, the file it points to is
// replaced and the link stays.
Result<void> replace_file(const std::string& path, std::string_view text, mode_t new_mode = 0666);

}  // namespace quizora::integration
