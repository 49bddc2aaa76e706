// The "path" group: base directories by code and operations on path text.

#include <unistd.h>

#include "bridge/args.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/path_ops.h"
#include "bridge/scripts.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {
namespace {

using nlohmann::json;

// readlink neither terminates its result nor reports truncation, so the returned count sets the
// length and a completely filled buffer counts as a failure: the path may have been cut there.
std::optional<std::string> executable_path() {
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || std::size_t(n) >= buffer.size()) return std::nullopt;
  buffer.resize(std::size_t(n));
  return buffer;
}

class PathService : public Group {
 public:
  PathService() : Group("path", scripts::path_constants()) {}

  // Fills inputs_, which resolve_directory reads later. When the executable's path can't be read,
  // resource_dir stays unset and code 11 then fails with "unknown path" while the other codes
  // still work.
  Result<void> initialise(shell::ShellHandle handle, const json&) override {
    const auto& s = handle.settings();
    inputs_.identifier = s.identifier;
    if (auto exe = executable_path()) {
      inputs_.resource_dir = resource_directory(*exe, s.product_name.value_or(s.package.name));
    }
    return {};
  }

  bool handle_command(Invoke& invoke) override {
    auto answer = run(invoke);
    if (!answer) return false;
    if (*answer) {
      invoke.resolver.resolve(**answer);
    } else {
      invoke.resolver.reject(answer->error().message);
    }
    return true;
  }

 private:
  std::optional<Result<json>> run(const Invoke& invoke) const {
    const std::string& c = invoke.command;
    if (c == "resolve_directory") return resolve_directory(invoke);
    if (c == "resolve") {
      auto paths = arg<std::vector<std::string>>(invoke, "paths");
      if (!paths) return std::unexpected(paths.error());
      return resolve_paths(*paths, current_directory);
    }
    if (c == "normalize")
      return with_path(invoke,
                       [](const std::string& p) -> Result<json> { return normalize_path(p); });
    if (c == "join") {
      auto paths = arg<std::vector<std::string>>(invoke, "paths");
      if (!paths) return std::unexpected(paths.error());
      return join_paths(*paths);
    }
    if (c == "dirname")
      return with_path(invoke,
                       [](const std::string& p) -> Result<json> { return path_dirname(p); });
    if (c == "extname")
      return with_path(invoke,
                       [](const std::string& p) -> Result<json> { return path_extname(p); });
    if (c == "basename") {
      auto ext = optional_arg<std::string>(invoke, "ext");
      if (!ext) return std::unexpected(ext.error());
      return with_path(
          invoke, [&](const std::string& p) -> Result<json> { return path_basename(p, *ext); });
    }
    if (c == "is_absolute")
      return with_path(invoke,
                       [](const std::string& p) -> Result<json> { return path_is_absolute(p); });
    return std::nullopt;
  }

  Result<json> resolve_directory(const Invoke& invoke) const {
    auto directory = arg<json>(invoke, "directory");
    if (!directory) return std::unexpected(directory.error());
    auto code = base_directory_code(*directory);
    if (!code) return std::unexpected(code.error());
    auto path = optional_arg<std::string>(invoke, "path");
    if (!path) return std::unexpected(path.error());
    auto base = base_directory(*code, inputs_);
    if (!base) return std::unexpected(base.error());
    if (!*path || (*path)->empty()) return *base;
    std::string joined = *base;
    std::string_view rest = **path;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (!joined.ends_with('/')) joined += '/';
    return joined + std::string(rest);
  }

  template <class F>
  static Result<json> with_path(const Invoke& invoke, F&& fn) {
    auto path = arg<std::string>(invoke, "path");
    if (!path) return std::unexpected(path.error());
    return fn(*path);
  }

  BaseDirectoryInputs inputs_;
};

}  // namespace

std::unique_ptr<CommandGroup> path() { return std::make_unique<PathService>(); }

}  // namespace quizora::bridge::commands
