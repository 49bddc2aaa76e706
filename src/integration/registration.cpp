/*
 * Makes the program the default handler for a link scheme, withdraws it again, or asks whether it
 * is. Registering writes a desktop entry and then chains two tools through callbacks on the main
 * context, while withdrawing edits a file directly and asking blocks on a captured query. All
 * three identify the handler by the file name that handler_file derives from the executable path,
 * so they need the same executable to agree.
 */
#include "integration/registration.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "integration/bus.h"
#include "integration/desktop_entry.h"
#include "integration/files.h"
#include "integration/process.h"
#include "platform/directories.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "platform/xdg.h"

namespace quizora::integration {
namespace {

constexpr const char* kLogTarget = "deep_link";
constexpr const char* kLogFile = "src/integration/registration";

void log_start_failure(const std::string& program, const Error& error) {
  QZ_ERROR(kLogTarget, kLogFile, "Failed to run OS command `" + program + "`: " + error.message);
}

// Runs one of the desktop's tools with this process's output, and `next` once it has ended; its
// exit status is not examined.
void run_tool(const Command& command, const Registered& next) {
  auto ended = [next](Result<int> status) {
    next(status ? Result<void>() : Result<void>(std::unexpected(status.error())));
  };
  // run_async does not call `ended` when the start fails, so `next` is called here and still runs
  // just once.
  if (auto started = run_async(command, kToolTimeout, ended); !started) {
    log_start_failure(command.program, started.error());
    next(std::unexpected(started.error()));
  }
}

}  // namespace

Result<std::string> running_executable() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return std::unexpected(os_error(errno));
  // readlink cuts a long path off without an error, so a completely filled buffer is taken as too
  // long.
  if (static_cast<std::size_t>(n) >= sizeof buffer) return std::unexpected(os_error(ENAMETOOLONG));
  return std::string(buffer, static_cast<std::size_t>(n));
}

Result<std::string> HandlerRegistration::handler_file() const {
  if (!executable) return std::unexpected(executable.error());
  return handler_file_name(*executable);
}

void HandlerRegistration::register_scheme(std::string_view scheme, Registered done) const {
  auto file_name = handler_file();
  if (!file_name) return done(std::unexpected(file_name.error()));
  std::string exec = launch_command(*executable, appimage);

  auto data_dir = platform::data_home();
  if (!data_dir) return done(fail("unknown path"));
  std::string applications = *data_dir + "/applications";
  if (auto made = platform::create_directories(applications); !made) return done(made);
  std::string target = applications + "/" + *file_name;
  std::string mime = scheme_mime_type(scheme);

  auto text = read_file(target);
  // A file that cannot be read and one that cannot be parsed are treated alike: a new entry is
  // written in its place, and the empty error text is never shown.
  auto entry = text ? platform::Ini::parse(*text) : Result<platform::Ini>(fail(""));
  if (!entry) {
    std::string name = product_name.value_or(*file_name);
    auto written = replace_file(target, new_handler_entry(name, exec, mime).serialise());
    if (!written) return done(written);
  } else if (update_handler_entry(*entry, exec, mime)) {
    if (auto written = replace_file(target, entry->serialise()); !written) return done(written);
  }

  // Built now because it runs from a later callback. It owns its strings, so neither `scheme` nor
  // this object has to live until then.
  Command xdg_mime{"xdg-mime", {"default", *file_name, mime}, environment};
  run_tool({"update-desktop-database", {applications}, environment},
           [xdg_mime = std::move(xdg_mime), done = std::move(done)](Result<void> ran) {
             if (!ran) return done(ran);
             run_tool(xdg_mime, done);
           });
}

void HandlerRegistration::register_schemes(std::vector<std::string> schemes,
                                           Registered done) const {
  if (schemes.empty()) return done({});
  std::string first = std::move(schemes.front());
  schemes.erase(schemes.begin());
  // A copy of this object and the remaining schemes travel in the callback, so the caller need not
  // keep either. {"a", "b"} registers "a", then goes on with {"b"}, then with an empty list, which
  // reports success.
  register_scheme(first, [registration = *this, schemes = std::move(schemes),
                          done = std::move(done)](Result<void> registered) mutable {
    if (!registered) return done(registered);
    registration.register_schemes(std::move(schemes), std::move(done));
  });
}

Result<void> HandlerRegistration::unregister_scheme(std::string_view scheme) const {
  auto config_dir = platform::config_home();
  if (!config_dir) return fail("unknown path");
  std::string path = *config_dir + "/mimeapps.list";
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  auto mimeapps = platform::Ini::parse(*text);
  if (!mimeapps) return std::unexpected(mimeapps.error());
  auto file_name = handler_file();
  if (!file_name) return std::unexpected(file_name.error());
  // By now the file has been read and parsed and the handler name is known, so a failure in those
  // steps leaves the file as it was.
  remove_default_handler(*mimeapps, scheme_mime_type(scheme), *file_name);
  return replace_file(path, mimeapps->serialise());
}

Result<bool> HandlerRegistration::is_registered(std::string_view scheme) const {
  auto file_name = handler_file();
  if (!file_name) return std::unexpected(file_name.error());
  auto captured = run_captured(
      {"xdg-mime", {"query", "default", scheme_mime_type(scheme)}, environment}, kQueryTimeout);
  if (!captured) {
    log_start_failure("xdg-mime", captured.error());
    return std::unexpected(captured.error());
  }
  // Searched for rather than compared, because xdg-mime ends its output with a newline. The exit
  // status plays no part in the answer.
  return platform::valid_utf8(captured->out).find(*file_name) != std::string::npos;
}

}  // namespace quizora::integration
