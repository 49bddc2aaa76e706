#include "platform/log.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace quizora::platform {
namespace {

std::mutex output_lock;
LogOutput& output() {
  static LogOutput current = default_log_output();
  return current;
}

GLogLevelFlags glib_level(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return G_LOG_LEVEL_CRITICAL;
    case LogLevel::Warn: return G_LOG_LEVEL_WARNING;
    case LogLevel::Info: return G_LOG_LEVEL_INFO;
    case LogLevel::Debug: return G_LOG_LEVEL_DEBUG;
  }
  return G_LOG_LEVEL_DEBUG;
}

const char* priority(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "3";
    case LogLevel::Warn: return "4";
    case LogLevel::Info: return "6";
    case LogLevel::Debug: return "7";
  }
  return "7";
}

#ifdef QUIZORA_TEST_HOOKS
const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "error";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Info:
      return "info";
    case LogLevel::Debug:
      return "debug";
  }
  return "debug";
}

// `text` as a JSON string.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.append(1, '\\').append(1, c);
    } else if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Appends each record to `path` as a line of JSON, in one write: the end-to-end harness reads
// a test build's records there (QUIZORA_TEST_LOG), as the journal would have them.
LogOutput file_log_output(std::string path) {
  return [path = std::move(path)](const LogRecord& r) {
    std::string line = std::string("{\"level\": ") + json_string(level_name(r.level)) +
                       ", \"target\": " + json_string(r.target) +
                       ", \"file\": " + json_string(r.file) +
                       ", \"line\": " + std::to_string(r.line) +
                       ", \"message\": " + json_string(r.message) + "}\n";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!write(fd, line.data(), line.size());
    close(fd);
  };
}
#endif

}  // namespace

LogOutput default_log_output() {
#ifdef QUIZORA_TEST_HOOKS
  if (const char* path = std::getenv("QUIZORA_TEST_LOG"); path && *path) {
    return file_log_output(path);
  }
#endif
  struct stat st {};
  if (stat("/run/systemd/journal/socket", &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return [](const LogRecord& r) {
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
  if (output()) output()(record);
}

std::string report_exception(std::string_view file, std::string_view what) noexcept {
  std::string text = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  QZ_ERROR("kite", file, std::string(what) + " failed: " + text);
  return text;
}

}  // namespace quizora::platform
