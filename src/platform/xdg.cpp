/*
 * Finds the user's base directories from the environment and reads named user directories from
 * user-dirs.dirs. Lookups that have a default share one helper, which asks for the home directory
 * only when the variable is unusable. user_dir joins the two halves: it loads the file from the
 * configuration directory and hands the text to parse_user_dirs. Nothing is cached, and no
 * returned directory is created or checked for existence.
 */
#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quizora::platform {
namespace {

std::optional<std::string> from_env_or_home(const char* variable, const char* fallback) {
  // A relative or empty value counts as unset, so the fallback applies.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home + "/" + fallback;
}

}  // namespace

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? size : 16384);
  passwd entry{}, *result = nullptr;
  // A user without an entry gives return value 0 and a null `result`, so both are tested. The
  // strings of `entry` live in `buffer`; the returned std::string copies the path before that
  // goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !result->pw_dir || !*result->pw_dir)
    return std::nullopt;
  return result->pw_dir;
}

std::optional<std::string> data_home() { return from_env_or_home("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> config_home() { return from_env_or_home("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> cache_home() { return from_env_or_home("XDG_CACHE_HOME", ".cache"); }

}  // namespace quizora::platform

namespace quizora::platform {

std::optional<std::string> bin_home() { return from_env_or_home("XDG_BIN_HOME", ".local/bin"); }

std::optional<std::string> runtime_dir() {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') return value;
  return std::nullopt;
}

namespace {

// The text between double quotes at the start of `value`, with backslash escapes undone;
// absent unless only blanks follow the closing quote.
std::optional<std::string> unquote(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  for (; i < value.size() && value[i] != '"'; ++i) {
    // Stepping over the backslash keeps an escaped quote from ending the value: "a\"b" in quotes
    // yields a"b.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  if (i >= value.size()) return std::nullopt;  // no closing quote
  for (++i; i < value.size(); ++i) {
    if (value[i] != ' ' && value[i] != '\t' && value[i] != '\r') return std::nullopt;
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is dropped only here, at the end, where a CRLF line leaves it.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home) {
  std::map<std::string, std::string> dirs;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, end));
    // Done before any `continue`, so a skipped line still moves the loop on.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    // 8 is the length of "XDG_" and "_DIR" together. "XDG_DIR" passes both affix tests by sharing
    // an underscore, and the size test turns it away.
    if (key.size() <= 8 || !key.starts_with("XDG_") || !key.ends_with("_DIR")) continue;
    auto value = unquote(line.substr(eq + 1));
    if (!value) continue;
    std::string path;
    // "$HOME" must stand alone or be followed by a slash, so "$HOMEWORK/x" is skipped.
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      path = std::string(home) + value->substr(5);
    } else if (value->starts_with("/")) {
      path = *value;
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) continue;
    // XDG_MUSIC_DIR has 13 characters, so 5 are taken from offset 4: "MUSIC".
    dirs[std::string(key.substr(4, key.size() - 8))] = std::move(path);
  }
  return dirs;
}

std::optional<std::string> user_dir(std::string_view name) {
  auto home = home_dir();
  auto config = config_home();
  // The home directory is needed even when $XDG_CONFIG_HOME is set, since values may start with
  // "$HOME".
  if (!home || !config) return std::nullopt;
  std::FILE* file = std::fopen((*config + "/user-dirs.dirs").c_str(), "rb");
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  // The file is a handful of lines; anything far larger is not one.
  while (text.size() < (1u << 20)) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n == 0) break;
    text.append(buffer, n);
  }
  std::fclose(file);
  auto dirs = parse_user_dirs(text, *home);
  auto it = dirs.find(std::string(name));
  if (it == dirs.end()) return std::nullopt;
  return it->second;
}

}  // namespace quizora::platform
