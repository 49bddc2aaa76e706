#pragma once

// The logging facade: records carry a level, a target, a source file and a line. Records go to
// the system journal when one is running and are dropped otherwise; the program never writes
// them to standard output or standard error.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quizora::platform {

enum class LogLevel { Error, Warn, Info, Debug };

// The target of records that belong to the program as a whole rather than to one of its modules.
inline constexpr std::string_view kProgramTarget = "quizora";

struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view file;
  int line;
  std::string_view message;
};

using LogOutput = std::function<void(const LogRecord&)>;

void log(const LogRecord& record);
// Replaces the output (tests attach one to see the records); an empty function drops them.
void set_log_output(LogOutput output);
// The default output: the journal when its socket exists, else nothing.
LogOutput default_log_output();

// Inside a catch block: writes one error record, "{what} failed: {text}", and returns the text
// (the exception's message, or "unknown exception" for one that is not a std::exception).
std::string report_exception(std::string_view file, std::string_view what) noexcept;

// Runs `fn` where no exception may pass (anything that a C callback calls): should it throw, the
// exception is reported and its text returned.
template <class F>
std::optional<std::string> run_reporting(std::string_view file, std::string_view what,
                                         F&& fn) noexcept {
  try {
    fn();
    return std::nullopt;
  } catch (...) {
    return report_exception(file, what);
  }
}

// The same for a callback that returns a value to its C caller: `fallback` when `fn` throws.
template <class R, class F>
R run_reporting_or(std::string_view file, std::string_view what, R fallback, F&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    (void)report_exception(file, what);
    return fallback;
  }
}

}  // namespace quizora::platform

#define QZ_LOG(level, target, file, message) \
  ::quizora::platform::log({(level), (target), (file), __LINE__, (message)})
#define QZ_WARN(target, file, message) \
  QZ_LOG(::quizora::platform::LogLevel::Warn, target, file, message)
#define QZ_ERROR(target, file, message) \
  QZ_LOG(::quizora::platform::LogLevel::Error, target, file, message)
