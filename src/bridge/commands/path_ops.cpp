/*
 * Turns numeric codes into base directories and does lexical arithmetic on slash-separated paths.
 * The text operations cut a path into components with split, work on that list and rebuild a
 * string with text_of; joining and resolving first build one long string and leave the cleaning to
 * normalize_path. The components are views into the caller's text, so that text must outlive them.
 * Base directories come from the platform lookups, where an absent or empty answer becomes the
 * same "unknown path" error.
 */
#include "bridge/commands/path_ops.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/xdg.h"

namespace quizora::bridge::commands {
namespace {

// The accepted range, both ends included; it has to agree with the cases of base_directory.
constexpr int kFirstCode = 1;
constexpr int kLastCode = 23;

// A path as its components: a leading "." is kept (as in "./a"), other "." and empty ones are
// not.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

// Empty pieces vanish, which collapses repeated slashes and ignores a trailing one: "/a//b/" gives
// absolute with "a", "b". ".." is kept for the caller to interpret.
Components split(std::string_view path) {
  Components c{!path.empty() && path.front() == '/', {}};
  c.parts.reserve(std::count(path.begin(), path.end(), '/') + 1);
  std::size_t start = 0;
  // "<=" lets the piece after the last slash be handled even when it is empty; start then becomes
  // size + 1 and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || start == 0)) c.parts.push_back(part);
    start = end + 1;
  }
  return c;
}

// Writes the first n parts, so a caller can drop the tail without changing the list; n must not
// exceed parts.size(). With n = 0 the result is "/" for an absolute path and empty for a relative
// one.
std::string text_of(bool absolute, const std::vector<std::string_view>& parts, std::size_t n) {
  std::string out = absolute ? "/" : "";
  std::size_t size = out.size() + n;
  for (std::size_t i = 0; i < n; ++i) size += parts[i].size();
  out.reserve(size);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// The last component as a view into path, or nothing when there is none or it is "." or "..". A
// trailing "/." is already gone after split, so "a/." names "a".
std::optional<std::string_view> file_name(std::string_view path) {
  Components c = split(path);
  if (c.parts.empty() || c.parts.back() == "." || c.parts.back() == "..") return std::nullopt;
  return c.parts.back();
}

std::string joined(const std::string& base, std::string_view name) {
  if (base.ends_with('/')) return base + std::string(name);
  return base + "/" + std::string(name);
}

Result<std::string> known(std::optional<std::string> path) {
  if (!path || path->empty()) return fail("unknown path");
  return std::move(*path);
}

}  // namespace

Result<int> base_directory_code(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // An unsigned value is compared in its own type first, since one above the signed range would
    // turn negative if read as int64. Once it is known to be at most 23 the signed read below is
    // exact. So 24 fails here, while 0 and -3 fail at the lower bound.
    bool in_range = value.is_number_unsigned()
                        ? value.get<std::uint64_t>() <= std::uint64_t(kLastCode)
                        : value.get<std::int64_t>() <= kLastCode;
    if (in_range && value.get<std::int64_t>() >= kFirstCode) return value.get<int>();
  }
  std::string codes;
  for (int code = kFirstCode; code <= kLastCode; ++code) {
    if (code != kFirstCode) codes += ", ";
    codes += std::to_string(code);
  }
  return fail("invalid value: " + value.dump() + ", expected one of: " + codes);
}

std::string temp_directory() {
  if (const char* dir = std::getenv("TMPDIR"); dir && dir[0] == '/') return dir;
  return "/tmp";
}

std::string resource_directory(std::string_view executable, std::string_view name) {
  // "/usr/bin/app" gives "/usr/bin", whose last four characters "/bin" are replaced to reach
  // "/usr/lib/<name>"; "/opt/x/app" gives "/opt/x". An executable directly in the root, or a text
  // without a slash, leaves dir empty and yields "/".
  std::string dir(executable.substr(
      0, executable.rfind('/') == std::string_view::npos ? 0 : executable.rfind('/')));
  if (dir.ends_with("/bin")) return dir.substr(0, dir.size() - 4) + "/lib/" + std::string(name);
  return dir.empty() ? "/" : dir;
}

Result<std::string> base_directory(int code, const BaseDirectoryInputs& inputs) {
  using namespace platform;
  // Appends one or two names to a base directory and passes on the failure when the base is
  // unknown, so no path is built from an empty base.
  auto under = [](std::optional<std::string> base, std::string_view a,
                  std::string_view b = {}) -> Result<std::string> {
    auto dir = known(std::move(base));
    if (!dir) return dir;
    std::string path = joined(*dir, a);
    return b.empty() ? path : joined(path, b);
  };
  const std::string& id = inputs.identifier;
  // Some codes share a directory: 4 and 5, and likewise 14 and 15. Codes 13 to 17 lie below the
  // identifier, with 17 one level deeper in "logs".
  switch (code) {
    case 1:
      return known(user_dir("MUSIC"));
    case 2:
      return known(cache_home());
    case 3:
      return known(config_home());
    case 4:
    case 5:
      return known(data_home());
    case 6:
      return known(user_dir("DOCUMENTS"));
    case 7:
      return known(user_dir("DOWNLOAD"));
    case 8:
      return known(user_dir("PICTURES"));
    case 9:
      return known(user_dir("PUBLICSHARE"));
    case 10:
      return known(user_dir("VIDEOS"));
    case 11:
      return known(inputs.resource_dir);
    case 12:
      return temp_directory();
    case 13:
      return under(config_home(), id);
    case 14:
    case 15:
      return under(data_home(), id);
    case 16:
      return under(cache_home(), id);
    case 17:
      return under(data_home(), id, "logs");
    case 18:
      return known(user_dir("DESKTOP"));
    case 19:
      return known(bin_home());
    case 20:
      return under(data_home(), "fonts");
    case 21:
      return known(home_dir());
    case 22:
      return known(runtime_dir());
    case 23:
      return known(user_dir("TEMPLATES"));
    default:
      return fail("unknown path");
  }
}

// Uses out as a stack: with "a/../../b", "a" is pushed and popped, the second ".." finds nothing
// to remove and is kept, and "b" follows, giving "../b".
std::string normalize_path(std::string_view path) {
  Components c = split(path);
  std::vector<std::string_view> out;
  out.reserve(c.parts.size());
  for (std::string_view part : c.parts) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." must not be cancelled by the next one, or "../.." would collapse to "."
      // instead of climbing two levels.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!c.absolute) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string text = text_of(c.absolute, out, out.size());
  return text.empty() ? "." : text;
}

// An absolute element does not restart the path here, unlike in resolve_paths: "a" and "/b" give
// "a//b", then "a/b". With no non-empty element the result is ".".
std::string join_paths(const std::vector<std::string>& paths) {
  std::string all;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    if (!all.empty()) all += '/';
    all += p;
  }
  return normalize_path(all);
}

Result<std::string> resolve_paths(const std::vector<std::string>& paths,
                                  const std::function<Result<std::string>()>& cwd) {
  std::size_t first = 0;
  bool rooted = false;
  // Runs to the end so that the last absolute element wins: for "/a", "b", "/c", "d" first becomes
  // 2 and the result is "/c/d".
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (path_is_absolute(paths[i])) {
      first = i;
      rooted = true;
    }
  }
  std::string all;
  if (!rooted) {
    auto dir = cwd();
    if (!dir) return dir;
    all = std::move(*dir);
  }
  for (std::size_t i = first; i < paths.size(); ++i) {
    if (paths[i].empty()) continue;
    if (!all.empty()) all += '/';
    all += paths[i];
  }
  return normalize_path(all);
}

Result<std::string> current_directory() {
  std::string buffer(256, '\0');
  // getcwd reports ERANGE when the buffer is too small, so the size doubles from 256 until the
  // path fits. Other errors end the loop at once, as does ERANGE with a buffer already above 1
  // MiB.
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::unexpected(os_error(errno));
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// Drops the last component: "/a/b/" gives "/a" and "/a" gives "/". A single relative name such as
// "a" gives an empty string, not an error; only a path without components fails.
Result<std::string> path_dirname(std::string_view path) {
  Components c = split(path);
  if (c.parts.empty()) return fail("path does not have a parent");
  return text_of(c.absolute, c.parts, c.parts.size() - 1);
}

// The last dot decides, so "a.tar.gz" gives "gz". A dot in first place marks a hidden file, not an
// extension, so ".profile" fails; "a." succeeds with an empty extension.
Result<std::string> path_extname(std::string_view path) {
  auto name = file_name(path);
  std::size_t dot = name ? name->rfind('.') : std::string_view::npos;
  if (dot == std::string_view::npos || dot == 0) return fail("path does not have an extension");
  return std::string(name->substr(dot + 1));
}

// The suffix is compared as plain text, dot included: "a.txt" with ".txt" gives "a".
Result<std::string> path_basename(std::string_view path, const std::optional<std::string>& ext) {
  auto name = file_name(path);
  if (!name) return fail("path does not have a basename");
  if (ext && name->ends_with(*ext)) name->remove_suffix(ext->size());
  return std::string(*name);
}

bool path_is_absolute(std::string_view path) { return path.starts_with('/'); }

}  // namespace quizora::bridge::commands
