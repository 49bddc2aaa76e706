/*
 * Creates a path prefix by prefix, then checks that the result is a directory.
 */
#include "platform/directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace quizora::platform {

Result<void> create_directories(const std::string& path) {
  if (path.empty()) return std::unexpected(os_error(ENOENT));
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // "/a/b" tries "/a", then "/a/b"; the leading '/' is skipped.
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(os_error(errno));
    }
  }
  // EEXIST is also what a plain file gives, hence this check.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
  return {};
}

}  // namespace quizora::platform
