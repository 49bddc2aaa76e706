/*
 * Decides whether a URL or path may be opened with a given launcher, and prepares the commands and
 * the environment for opening it. JSON entries become URL patterns and globs tagged with an
 * AppRule, OpenerScope gathers them into allow and deny lists, and the two checks walk deny first,
 * then allow, and refuse when nothing matched. Separately, a target becomes an ordered list of
 * launcher commands, which start_first tries in turn through spawn_detached. The launching
 * functions consult no scope, so a caller that wants the rules applied has to run the check before
 * it starts anything.
 */
#include "integration/opener_rules.h"

#include <cerrno>

#include "platform/url.h"

namespace quizora::integration {
namespace {

Result<AppRule> read_app(const nlohmann::json& entry) {
  AppRule rule;
  auto it = entry.find("app");
  // A missing `app` and an explicit null both leave the rule at DefaultOnly, so such an entry does
  // not permit a named launcher.
  if (it == entry.end() || it->is_null()) return rule;
  if (it->is_boolean()) {
    rule.kind = it->get<bool>() ? AppRule::Kind::Any : AppRule::Kind::Nothing;
  } else if (it->is_string()) {
    rule.kind = AppRule::Kind::Exactly;
    rule.program = it->get<std::string>();
  } else {
    return fail("invalid type for `app`: expected a boolean or a string");
  }
  return rule;
}

// A path that names its file without detours: absolute, with no "." or ".." component, so that
// a glob such as "/allowed/**" cannot be left through "/allowed/../elsewhere".
bool plain_absolute_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::size_t start = 1;
  // The bound is inclusive so that the component after the last slash is examined too. "/a/.."
  // gives "a" at 1, then ".." at 3, and is refused; "/a/" ends with an empty component, which is
  // accepted, as are doubled slashes. Only whole components count, so "/a/..b" passes.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string refusal(std::string_view what, std::string_view target,
                    const std::optional<std::string>& with) {
  std::string text = "Not allowed to open " + std::string(what) + " " + std::string(target);
  if (with) text += " with " + *with;
  return text;
}

// Both the deny and the allow loop of check_path_scope match through here, so a pattern means the
// same in either list. Path mode is also the mode the glob was compiled with when it was read.
bool matches_glob(const std::string& pattern, std::string_view path, bool literal_dot) {
  return platform::glob_match(pattern, path, {platform::GlobMode::Path, literal_dot});
}

}  // namespace

bool AppRule::permits(const std::optional<std::string>& with) const {
  switch (kind) {
    case Kind::DefaultOnly:
      // Naming a launcher at all fails this rule, even one that happens to be the system's default
      // handler.
      return !with;
    case Kind::Any:
      return true;
    case Kind::Nothing:
      return false;
    case Kind::Exactly:
      // The comparison is exact and case-sensitive, and an absent `with` fails it: a rule for one
      // program does not cover the default handler.
      return with && *with == program;
  }
  return false;
}

// The first malformed entry fails the whole list, so a caller gets either a complete result or an
// error, not the entries read so far.
Result<ScopeEntries> read_scope_entries(const std::vector<nlohmann::json>& values,
                                        const PathVariables& variables) {
  ScopeEntries entries;
  for (const auto& value : values) {
    if (!value.is_object()) return fail("invalid scope entry: expected an object");
    auto app = read_app(value);
    if (!app) return std::unexpected(app.error());
    auto url = value.find("url");
    auto path = value.find("path");
    // `url` is tried first: an entry with string values for both keys becomes a URL entry and its
    // `path` is ignored.
    if (url != value.end() && url->is_string()) {
      auto pattern = platform::UrlPattern::compile(url->get<std::string>());
      if (!pattern) return std::unexpected(pattern.error());
      entries.urls.push_back({std::move(*pattern), std::move(*app)});
    } else if (path != value.end() && path->is_string()) {
      std::string glob = path->get<std::string>();
      if (glob.starts_with('$')) {
        auto slash = glob.find('/');
        // For "$HOME/docs" the slash is at 5, so the name is the 4 characters from 1, "HOME".
        // Without a slash, npos as the count takes the rest of the string.
        std::string name = glob.substr(1, slash == std::string::npos ? slash : slash - 1);
        // An empty PathVariables would throw when called, so it is treated as knowing no
        // variables.
        auto base = variables ? variables(name) : std::nullopt;
        if (!base) continue;
        // With a base of "/base", "$HOME/docs" becomes "/base/docs", because the slash is kept
        // with the remainder; a bare "$HOME" becomes just "/base".
        glob = *base + (slash == std::string::npos ? "" : glob.substr(slash));
      }
      // The compiled glob is discarded. Compiling it here reports a bad pattern while the scope is
      // being read; the entry keeps the expanded text, which matches_glob takes at each check.
      if (auto compiled = platform::Glob::compile(glob, {platform::GlobMode::Path}); !compiled) {
        return std::unexpected(compiled.error());
      }
      entries.paths.push_back({std::move(glob), std::move(*app)});
    } else {
      return fail("invalid scope entry: expected a `url` or a `path` string");
    }
  }
  return entries;
}

// Appends to what is already there, so calls for several scopes accumulate. A denial added by one
// call also overrides an allowance added by another, since the checks see only the merged lists.
void OpenerScope::add(ScopeEntries allowed, ScopeEntries denied) {
  for (auto& e : allowed.urls) allow.urls.push_back(std::move(e));
  for (auto& e : allowed.paths) allow.paths.push_back(std::move(e));
  for (auto& e : denied.urls) deny.urls.push_back(std::move(e));
  for (auto& e : denied.paths) deny.paths.push_back(std::move(e));
}

Result<void> check_url_scope(const OpenerScope& scope, std::string_view url,
                             const std::optional<std::string>& with) {
  auto parsed = platform::Url::parse(url);
  if (!parsed) return fail(refusal("url", url, with));
  // Deny entries are tested without looking at their `app` rule, and before any allow entry, so
  // the order in which scopes were added does not affect the outcome.
  for (const auto& entry : scope.deny.urls) {
    if (entry.pattern.test(*parsed)) return fail(refusal("url", url, with));
  }
  for (const auto& entry : scope.allow.urls) {
    // One entry has to satisfy both conditions. If an entry matches the address but permits
    // another launcher, the search goes on, and a later entry can still allow the request.
    if (entry.app.permits(with) && entry.pattern.test(*parsed)) return {};
  }
  return fail(refusal("url", url, with));
}

Result<void> check_path_scope(const OpenerScope& scope, std::string_view path,
                              const std::optional<std::string>& with,
                              bool require_literal_leading_dot) {
  // Paths with detours are refused before any glob is consulted, because the globs compare text
  // and do not resolve "..".
  if (!plain_absolute_path(path)) return fail(refusal("path", path, with));
  for (const auto& entry : scope.deny.paths) {
    if (matches_glob(entry.glob, path, require_literal_leading_dot)) {
      return fail(refusal("path", path, with));
    }
  }
  for (const auto& entry : scope.allow.paths) {
    if (entry.app.permits(with) && matches_glob(entry.glob, path, require_literal_leading_dot)) {
      return {};
    }
  }
  return fail(refusal("path", path, with));
}

std::string option_safe(std::string_view target) {
  if (target.starts_with('-')) return "./" + std::string(target);
  return std::string(target);
}

std::string wsl_target(std::string_view target, std::string_view distro) {
  if (!target.starts_with('/')) return std::string(target);
  auto backslashed = [](std::string_view path) {
    std::string out(path);
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  };
  // "/mnt/c" or "/mnt/c/…": a Windows drive.
  if (target.size() >= 6 && target.starts_with("/mnt/") &&
      std::isalpha(static_cast<unsigned char>(target[5])) &&
      (target.size() == 6 || target[6] == '/')) {
    // "/mnt/c/x" gives drive "C" and, from index 6, the rest "\x", so "C:\x". A bare "/mnt/c" gets
    // a backslash of its own, since "C:" alone means the current directory on that drive rather
    // than its root.
    std::string drive(1, static_cast<char>(std::toupper(static_cast<unsigned char>(target[5]))));
    std::string rest = target.size() > 6 ? backslashed(target.substr(6)) : "\\";
    return drive + ":" + rest;
  }
  // "/mnt/cd/x" also ends up here, because the character after "c" is not a slash: with the distro
  // "D" it becomes "\\wsl$\D\mnt\cd\x".
  return "\\\\wsl$\\" + std::string(distro) + backslashed(target);
}

std::vector<Command> default_handler_candidates(std::string_view target, bool wsl,
                                                std::string_view wsl_distro,
                                                const std::vector<std::string>& environment) {
  std::vector<Command> out;
  std::string safe = option_safe(target);
  if (wsl) {
    // The script text is the same for each target and refers to it only through `$env:`. Pasting
    // the target into the script instead would let PowerShell interpret its quotes, semicolons or
    // dollar signs.
    Command powershell{
        "powershell.exe",
        {"-NoProfile", "-NonInteractive", "-Command",
         std::string("Start-Process -FilePath $env:") + std::string(kWslTargetVariable)},
        environment};
    set_environment(powershell.environment, kWslTargetVariable, wsl_target(target, wsl_distro));
    // WSLENV names the variables that cross over to Windows programs.
    auto shared = environment_value(powershell.environment, "WSLENV").value_or("");
    // WSLENV is a colon-separated list, so existing names are kept: "A:B" becomes
    // "A:B:QUIZORA_OPEN_TARGET". Without this entry the variable would be unset on the Windows
    // side.
    set_environment(powershell.environment, "WSLENV",
                    shared.empty() ? std::string(kWslTargetVariable)
                                   : shared + ":" + std::string(kWslTargetVariable));
    out.push_back(std::move(powershell));
  }
  out.push_back({"xdg-open", {safe}, environment});
  out.push_back({"gio", {"open", safe}, environment});
  out.push_back({"gnome-open", {safe}, environment});
  // The "--" already ends the options here, so the target is passed as it is, without the "./"
  // prefix the others rely on.
  out.push_back({"kde-open", {"--", std::string(target)}, environment});
  return out;
}

Result<void> start_first(const std::vector<Command>& candidates) {
  // The result for an empty candidate list, where the loop does not run.
  Result<void> last = std::unexpected(os_error(ENOENT));
  for (const auto& candidate : candidates) {
    // Success means only that the launcher was executed. One that starts and then exits with an
    // error still ends the search.
    last = spawn_detached(candidate);
    if (last) return last;
  }
  return last;
}

std::vector<std::string> launch_environment(std::vector<std::string> environment,
                                            bool from_appimage,
                                            const std::optional<std::string>& appdir) {
  if (!from_appimage) return environment;
  // The "=" check keeps a name from matching a longer one, such as "PATH" against "PATHEXT=…".
  auto named = [](const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  };
  std::erase_if(environment, [&](const std::string& e) {
    for (std::string_view name :
         {"LD_LIBRARY_PATH", "LD_PRELOAD", "APPIMAGE", "APPDIR", "ARGV0", "OWD"}) {
      if (named(e, name)) return true;
    }
    return false;
  });
  // Without a mount directory there is nothing to compare list entries with, so PATH and
  // XDG_DATA_DIRS stay as they are.
  if (!appdir || appdir->empty()) return environment;
  // Trailing slashes are stripped so that "/tmp/app/" compares like "/tmp/app"; a lone "/" is
  // kept.
  std::string root = *appdir;
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  // The character after the root must be a slash: with root "/tmp/app", "/tmp/app/usr/bin" is
  // inside but "/tmp/apple" is not. The root "/" already ends in one, hence its separate case.
  auto inside = [&](std::string_view dir) {
    return dir == root || (dir.starts_with(root) && dir.size() > root.size() &&
                           (dir[root.size()] == '/' || root == "/"));
  };
  for (std::string_view name : {"PATH", "XDG_DATA_DIRS"}) {
    auto value = environment_value(environment, name);
    if (!value) continue;
    std::string kept;
    std::size_t start = 0;
    while (start <= value->size()) {
      std::size_t end = value->find(':', start);
      if (end == std::string::npos) end = value->size();
      std::string_view dir = std::string_view(*value).substr(start, end - start);
      start = end + 1;
      // Empty entries go as well. With root "/tmp/app", "/tmp/app/bin:/usr/bin::/bin" becomes
      // "/usr/bin:/bin".
      if (dir.empty() || inside(dir)) continue;
      if (!kept.empty()) kept += ':';
      kept += dir;
    }
    // When nothing is left the variable is removed rather than set to an empty string.
    if (kept.empty()) {
      std::erase_if(environment, [&](const std::string& e) { return named(e, name); });
    } else {
      set_environment(environment, name, kept);
    }
  }
  return environment;
}

}  // namespace quizora::integration
