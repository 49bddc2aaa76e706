/*
 * Turns a name suggested for a download into an empty file reserved on disk. claim_download_file
 * cleans the name, splits it at its first dot, applies the data-address rule, then tries numbered
 * variants until an exclusive create succeeds. The file it leaves behind holds the name, and the
 * returned device and inode let release_claim recognise it later. The functions share no state in
 * memory; the file system settles which claim gets a name.
 */
#include "shell/downloads.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/directories.h"
#include "platform/gobject.h"
#include "platform/utf8.h"
#include "platform/xdg.h"

namespace quizora::shell {
namespace {

constexpr std::string_view kUnknown = "Unknown";
constexpr unsigned kMaxTries = 100000;

// At most `size` bytes of UTF-8 text, never ending inside a character.
std::string_view utf8_prefix(std::string_view text, std::size_t size) {
  // Past this return `size` is below text.size(), so text[size] is in range. The loop steps back
  // while the cut would fall on a continuation byte: "aé" (3 bytes) cut at 2 gives "a".
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  std::string text = platform::valid_utf8(suggested);
  std::string clean;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    // Control characters go before the slash and dot checks, so two dots with a control character
    // between them are still caught as "..".
    if (g_unichar_iscntrl(g_utf8_get_char(p))) continue;
    clean.append(p, g_utf8_next_char(p) - p);
  }
  std::string_view name = clean;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string(kUnknown);
  return std::string(name);
}

NameParts split_file_name(std::string_view name) {
  // "a.tar.gz" gives "a" and ".tar.gz", so a number lands as "a (1).tar.gz"; ".profile" has an
  // empty stem.
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

void apply_data_address_rule(NameParts& parts, std::string_view uri) {
  constexpr std::size_t kScheme = 5;  // "data:"
  if (uri.size() < kScheme || !ascii_iequals(uri.substr(0, kScheme), "data:")) return;
  std::string_view rest = uri.substr(kScheme);
  std::string_view media_type = rest.substr(0, rest.find(','));
  auto slash = media_type.find('/');
  if (slash == std::string_view::npos) return;
  std::string_view subtype = media_type.substr(slash + 1);
  // Any stem starts with an empty string, so without this return "data:text/,x" would rename every
  // download.
  if (subtype.empty()) return;
  if (std::string_view(parts.stem).starts_with(subtype)) parts.stem = kUnknown;
}

std::string numbered_name(const NameParts& parts, unsigned n) {
  std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
  std::string_view stem = parts.stem, extension = parts.extension;
  // For n = 1 the suffix " (1)" takes 4 of the 244 bytes and leaves 240; a 300-byte stem with
  // ".pdf" is then cut to 236.
  const std::size_t room = kMaxDownloadName - suffix.size();
  // The extension is `middle` followed by `end`: the end is kept, the middle cut after the stem.
  std::string_view middle, end = extension;
  if (stem.size() + extension.size() > room) {
    const std::size_t short_end = room / 4;
    const std::size_t last_dot = extension.rfind('.');
    // An empty extension stops here, so the last_dot arithmetic below runs only when a dot was
    // found.
    if (extension.size() <= short_end) {
      // kept whole
    } else if (extension.size() - last_dot <= short_end) {
      middle = extension.substr(0, last_dot);
      end = extension.substr(last_dot);
    } else {
      // With room 244, a 100-byte stem and a 200-byte extension without a later dot, the end gets
      // max(61, 144) = 144 bytes and the stem stays whole.
      end = utf8_prefix(extension, std::max(short_end, room - std::min(stem.size(), room)));
    }
    stem = utf8_prefix(stem, room - end.size());
    middle = utf8_prefix(middle, room - end.size() - stem.size());
  }
  std::string name;
  name.append(stem).append(suffix).append(middle).append(end);
  return name;
}

std::string download_directory() {
  if (auto dir = platform::user_dir("DOWNLOAD")) return *dir;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) return cwd;
  return "";
}

Result<ClaimedFile> claim_download_file(const std::string& directory, std::string_view suggested,
                                        std::string_view uri) {
  NameParts parts = split_file_name(safe_file_name(suggested));
  apply_data_address_rule(parts, uri);
  if (!directory.empty()) {
    struct stat st {};
    if (stat(directory.c_str(), &st) != 0) {
      if (auto made = platform::create_directories(directory); !made)
        return std::unexpected(made.error());
    }
  }
  for (unsigned n = 0; n < kMaxTries; ++n) {
    std::string name = numbered_name(parts, n);
    std::string path = directory.empty() ? name : directory + "/" + name;
    // O_EXCL makes the existence check and the creation one step, so two claims racing for a name
    // cannot both win. A dangling link counts as existing too.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error(errno));
    }
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    return ClaimedFile{path, st.st_dev, st.st_ino};
  }
  return fail("no free name for " + numbered_name(parts, 0) + " in " + directory);
}

void release_claim(const ClaimedFile& file) {
  struct stat st {};
  if (lstat(file.path.c_str(), &st) != 0) return;
  // A file that has content, or that has taken the claimed one's place at this path, fails the
  // size or identity test and stays.
  if (S_ISREG(st.st_mode) && st.st_dev == file.device && st.st_ino == file.inode &&
      st.st_size == 0) {
    unlink(file.path.c_str());
  }
}

}  // namespace quizora::shell
