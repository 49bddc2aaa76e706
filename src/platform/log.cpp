/*
 * Passes log records to one replaceable output, by default a function that writes to the systemd
 * journal when its socket exists. Setting the output and writing a record share one mutex.
 */
#include "platform/log.h"

#include <glib.h>
#include <sys/stat.h>

#include <exception>
#include <mutex>
#include <string>

namespace quizora::platform {
namespace {

std::mutex output_lock;
// Built on first use; callers hold output_lock.
LogOutput& output() {
  static LogOutput current = default_log_output();
  return current;
}

GLogLevelFlags glib_level(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return G_LOG_LEVEL_CRITICAL;
    case LogLevel::Warn:
      return G_LOG_LEVEL_WARNING;
    case LogLevel::Info:
      return G_LOG_LEVEL_INFO;
    case LogLevel::Debug:
      return G_LOG_LEVEL_DEBUG;
  }
  return G_LOG_LEVEL_DEBUG;
}

const char* priority(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "3";
    case LogLevel::Warn:
      return "4";
    case LogLevel::Info:
      return "6";
    case LogLevel::Debug:
      return "7";
  }
  return "7";
}

}  // namespace

LogOutput default_log_output() {
  struct stat st {};
  if (stat("/run/systemd/journal/socket", &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return [](const LogRecord& r) {
    // The views need not end in NUL, while a field length of -1 means a NUL-terminated string,
    // hence the copies.
    std::string message(r.message), target(r.target), file(r.file), line = std::to_string(r.line);
    const GLogField fields[] = {
        {"MESSAGE", message.c_str(), -1},     {"PRIORITY", priority(r.level), -1},
        {"GLIB_DOMAIN", "quizora", -1},       {"QUIZORA_TARGET", target.c_str(), -1},
        {"CODE_FILE", file.c_str(), -1},      {"CODE_LINE", line.c_str(), -1},
        {"SYSLOG_IDENTIFIER", "quizora", -1},
    };
    g_log_writer_journald(glib_level(r.level), fields, G_N_ELEMENTS(fields), nullptr);
  };
}

void set_log_output(LogOutput out) {
  std::lock_guard lock(output_lock);
  output() = std::move(out);
}

void log(const LogRecord& record) {
  std::lock_guard lock(output_lock);
  // The output runs with the lock held, so it must not log or replace the output itself.
  if (output()) output()(record);
}

std::string report_exception(std::string_view file, std::string_view what) noexcept {
  std::string text = "unknown exception";
  try {
    // Rethrows the exception being handled to learn its type; with none in flight this would end
    // the program.
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  QZ_ERROR(kProgramTarget, file, std::string(what) + " failed: " + text);
  return text;
}

}  // namespace quizora::platform
