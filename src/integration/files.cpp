#include "integration/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <random>

namespace quizora::integration {
namespace {

// Closes the descriptor and, unless released, removes the temporary file.
struct TempFile {
  int fd = -1;
  std::string path;
  // Set only after the rename, when `path` no longer names a temporary file to remove.
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) close(fd);
    if (!keep && !path.empty()) unlink(path.c_str());
  }
};

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // A write may accept only part of the text; the loop goes on with the remainder.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The file a write to `path` should replace: the final target of a symbolic link.
std::string resolve_target(const std::string& path) {
  std::string current = path;
  // The bound ends a cycle of links, where the walk would otherwise never stop.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buffer[PATH_MAX];
    ssize_t n = readlink(current.c_str(), buffer, sizeof buffer);
    // A result that fills the buffer may have been cut short, so it is not followed.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return current;
    std::string link(buffer, static_cast<std::size_t>(n));
    if (link.starts_with('/')) {
      current = link;
    } else {
      auto slash = current.rfind('/');
      // A relative link counts from the directory holding it: "/a/b/link" pointing to "../c" gives
      // "/a/b/../c".
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
    }
  }
  return current;
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // `close` may overwrite errno, so the read's error is saved first.
      int saved = errno;
      close(fd);
      return std::unexpected(os_error(saved));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

Result<void> replace_file(const std::string& path, std::string_view text, mode_t new_mode) {
  std::string target = resolve_target(path);
  // A new file is created with `new_mode` (the umask applies); an existing one keeps its mode.
  std::optional<mode_t> keep_mode;
  struct stat st {};
  // Only a missing target means a new file; any other failure stops before something is written.
  if (stat(target.c_str(), &st) == 0) {
    keep_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(os_error(errno));
  }

  auto slash = target.rfind('/');
  // The temporary file has to share the target's directory, because a rename cannot cross file
  // systems.
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  static thread_local std::mt19937_64 random{std::random_device{}()};

  TempFile temp;
  for (int attempt = 0; temp.fd < 0; ++attempt) {
    temp.path = dir + (dir.ends_with('/') ? "" : "/") + "." + base + ".tmp" +
                std::to_string(random() % 1000000000);
    // O_EXCL makes an existing name fail with EEXIST, and another random name is tried. A
    // replacement starts readable by its owner alone until the old mode is applied.
    temp.fd = open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                   keep_mode ? 0600 : new_mode);
    if (temp.fd < 0) {
      int saved = errno;
      // The name belongs to someone else's file or to none, so the destructor must not unlink it.
      temp.path.clear();
      if (saved != EEXIST || attempt > 100) return std::unexpected(os_error(saved));
    }
  }
  if (auto written = write_all(temp.fd, text); !written) return written;
  // Unlike the mode given to `open`, this one is not reduced by the umask.
  if (keep_mode && fchmod(temp.fd, *keep_mode) != 0) return std::unexpected(os_error(errno));
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (fsync(temp.fd) != 0) return std::unexpected(os_error(errno));
  int fd = temp.fd;
  // Cleared before closing, so that the destructor does not close the same number again when
  // `close` fails.
  temp.fd = -1;
  if (close(fd) != 0) return std::unexpected(os_error(errno));
  if (rename(temp.path.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
  temp.keep = true;
  // The rename itself reaches the disk with the directory.
  if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    // The result is ignored: the new file is already in place.
    fsync(dfd);
    close(dfd);
  }
  return {};
}

}  // namespace quizora::integration
