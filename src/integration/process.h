#pragma once

// Starting the desktop's programs: waited for on the main context, with captured output, or
// detached.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quizora::integration {

struct Command {
  std::string program;                   // a name looked up in the PATH of `environment`, or a path
  std::vector<std::string> args;         // without the program name
  std::vector<std::string> environment;  // "NAME=value" entries
};

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();
// The value of `name` in such a list, and setting (or replacing) it.
std::optional<std::string> environment_value(const std::vector<std::string>& environment,
                                             std::string_view name);
void set_environment(std::vector<std::string>& environment, std::string_view name,
                     std::string_view value);

// The program's path: `name` itself when it contains "/", else the first executable file of
// that name in the directories of `path_value` (the confstr default when empty). Fails with
// the error of the last candidate, ENOENT when there was none.
Result<std::string> find_program(const std::string& name, const std::string& path_value);

struct Captured {
  int status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Starts the command with this process's standard streams and returns at once; fails only when
// the program cannot be started, and `done` is then not called. The program is waited for on
// the default main context, where `done` gets its wait status once it has ended, or the failure
// "`{program}` did not finish within {n} seconds" once `timeout` has passed (the program is left
// to run and reaped when it ends).
using Ended = std::function<void(Result<int> status)>;
Result<void> run_async(const Command& command, std::chrono::seconds timeout, Ended done);
// Runs the command with its standard output and error captured, and waits for it (on the
// calling thread), for `timeout` at most; past it, the failure is run_async's and the program is
// left to run and reaped on the default main context.
Result<Captured> run_captured(const Command& command, std::chrono::seconds timeout);
// Starts the command detached: standard streams on /dev/null, a double fork whose intermediate
// process is reaped at once, and a new session for the program. Returns once the program has
// been executed (or has failed to be).
Result<void> spawn_detached(const Command& command);

}  // namespace quizora::integration
