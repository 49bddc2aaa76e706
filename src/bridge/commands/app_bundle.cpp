#include "bridge/commands/app_bundle.h"

#include <cstdio>
#include <mutex>

namespace quizora::bridge::commands {

// The stamp itself. The packaging step rewrites the last three letters in the file; `used` and
// `retain` keep the constant in the executable even though nothing names it at compile time
// except the fallback below.
extern "C" {
extern const char quizora_bundle_marker[];
[[gnu::used, gnu::retain]] const char quizora_bundle_marker[] = "__KITE_BUNDLE_TYPE_VAR_APP";
}

namespace {

constexpr std::size_t kStampLength = 3;

// Built at run time from two pieces, so that the search text never appears in the executable
// followed by letters and only the stamp matches.
const std::string& marker_prefix() {
  static const std::string prefix = std::string("__KITE_BUNDLE_") + "TYPE_VAR_";
  return prefix;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<std::string> find_bundle_stamp(std::string_view bytes) {
  const std::string& prefix = marker_prefix();
  for (std::size_t at = bytes.find(prefix); at != std::string_view::npos;
       at = bytes.find(prefix, at + 1)) {
    std::string_view stamp = bytes.substr(at + prefix.size(), kStampLength);
    if (stamp.size() == kStampLength && is_letter(stamp[0]) && is_letter(stamp[1]) &&
        is_letter(stamp[2])) {
      return std::string(stamp);
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_bundle_stamp(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  // Each piece starts with the tail of the one before, so a marker across a boundary is found.
  const std::size_t keep = marker_prefix().size() + kStampLength - 1;
  std::string window;
  std::string buffer(1 << 20, '\0');
  std::optional<std::string> stamp;
  while (!stamp) {
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n == 0) break;
    window.append(buffer, 0, n);
    stamp = find_bundle_stamp(window);
    if (window.size() > keep) window.erase(0, window.size() - keep);
  }
  std::fclose(file);
  return stamp;
}

std::optional<std::string> bundle_type_of_stamp(std::string_view stamp) {
  if (stamp == "DEB") return "deb";
  if (stamp == "RPM") return "rpm";
  if (stamp == "APP") return "appimage";
  if (stamp == "MSI") return "msi";
  if (stamp == "NSS") return "nsis";
  return std::nullopt;
}

std::optional<std::string> bundle_type() {
  static std::once_flag once;
  static std::optional<std::string> kind;
  std::call_once(once, [] {
    auto stamp = read_bundle_stamp("/proc/self/exe");
    if (!stamp) {
      // The file cannot be read: the loaded copy of the constant carries the same letters.
      const volatile char* loaded = quizora_bundle_marker;
      std::string text;
      for (std::size_t i = 0; loaded[i]; ++i) text += loaded[i];
      stamp = find_bundle_stamp(text);
    }
    if (stamp) kind = bundle_type_of_stamp(*stamp);
  });
  return kind;
}

}  // namespace quizora::bridge::commands
