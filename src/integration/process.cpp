/*
 * Finds a program through the PATH in the command's own environment and starts it in one of three
 * ways. run_async leaves the child to GLib sources on the default main context, run_captured polls
 * two pipes on the calling thread, and spawn_detached forks twice so that the program is not a
 * direct child of this process. The three share find_program for the path and Argv for the
 * argument and environment arrays, and a failed start comes back as an error made from the errno
 * value.
 */
#include "integration/process.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

extern char** environ;

namespace quizora::integration {
namespace {

// NULL-terminated arrays of the strings, valid while the command lives.
struct Argv {
  std::vector<char*> argv;
  std::vector<char*> envp;
  explicit Argv(const Command& command, const std::string& path) {
    // argv[0] is the resolved path, which spawn_detached also executes: "gio" with {"open", "x"},
    // found in /usr/bin, becomes "/usr/bin/gio", "open", "x", NULL.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : command.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
};

// A signal only restarts the wait. On another error, such as ECHILD, the result is 0, which a
// caller cannot tell from an exit with code 0.
int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// Owns one descriptor, with -1 for none. Copying is deleted so that none is closed twice, and
// reset can close a pipe end early because the destructor then finds -1.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Error did_not_finish(const std::string& program, std::chrono::seconds timeout) {
  return Error{"`" + program + "` did not finish within " + std::to_string(timeout.count()) +
               " seconds"};
}

// A program waited for on the main context: its end or its timeout answers, whichever comes
// first. Owned by the child watch, which outlives the timer.
struct Waiting {
  std::string program;
  std::chrono::seconds timeout;
  Ended done;
  GSource* timer = nullptr;

  // The timer is destroyed first, since this object is freed along with the child watch and
  // timed_out must not run after that. Destroying a timer that has already fired does nothing.
  static void ended(GPid, gint status, gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    g_source_destroy(waiting->timer);
    if (waiting->done) std::exchange(waiting->done, nullptr)(status);
  }
  // Answers with the error but frees nothing: the child watch stays attached, reaps the program
  // later and finds `done` empty.
  static gboolean timed_out(gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    std::exchange(waiting->done,
                  nullptr)(std::unexpected(did_not_finish(waiting->program, waiting->timeout)));
    return G_SOURCE_REMOVE;
  }
  ~Waiting() { g_source_unref(timer); }
};

bool names(const std::string& entry, std::string_view name) {
  // The size test keeps the index in range. For "PATH", the entry "PATH=/bin" matches, while
  // "PATHEXT=x" has "E" at index 4.
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

}  // namespace

std::optional<std::string> environment_value(const std::vector<std::string>& environment,
                                             std::string_view name) {
  for (const auto& e : environment) {
    if (names(e, name)) return e.substr(name.size() + 1);
  }
  return std::nullopt;
}

void set_environment(std::vector<std::string>& environment, std::string_view name,
                     std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : environment) {
    if (names(e, name)) {
      e = std::move(entry);
      return;
    }
  }
  environment.push_back(std::move(entry));
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

Result<std::string> find_program(const std::string& name, const std::string& path_value) {
  if (name.empty()) return std::unexpected(os_error(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  std::string search = path_value;
  if (search.empty()) {
    char buffer[256];
    // confstr returns the size it needs, terminator included: 0 means no value and more than 256 a
    // truncated one, and both take the fixed list.
    std::size_t n = confstr(_CS_PATH, buffer, sizeof buffer);
    search = n > 0 && n <= sizeof buffer ? std::string(buffer) : "/bin:/usr/bin";
  }
  int last_error = ENOENT;
  std::size_t start = 0;
  // With `<=` an empty last part counts too, and an empty part means the current directory:
  // "/bin:" has size 5, so after "/bin" the search goes on at 5 and tries "./" plus the name.
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    start = end + 1;
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    // Permission denied in one directory outlasts ENOENT from later ones, as the more telling
    // reason.
    if (errno == EACCES) last_error = EACCES;
  }
  return std::unexpected(os_error(last_error));
}

Result<void> run_async(const Command& command, std::chrono::seconds timeout, Ended done) {
  auto path =
      find_program(command.program, environment_value(command.environment, "PATH").value_or(""));
  if (!path) return std::unexpected(path.error());
  Argv a(command, *path);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), nullptr, nullptr, a.argv.data(), a.envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));

  auto* waiting = new Waiting{command.program, timeout, std::move(done)};
  waiting->timer = g_timeout_source_new_seconds(static_cast<guint>(timeout.count()));
  g_source_set_callback(waiting->timer, Waiting::timed_out, waiting, nullptr);
  GSource* child = g_child_watch_source_new(pid);
  // The destroy notifier frees `waiting` when the child source is removed, after `ended` has
  // returned.
  g_source_set_callback(
      child, G_SOURCE_FUNC(+Waiting::ended), waiting,
      +[](gpointer data) { delete static_cast<Waiting*>(data); });
  // Both are set up before either is attached: from here on they belong to the main context.
  g_source_attach(waiting->timer, nullptr);
  g_source_attach(child, nullptr);
  g_source_unref(child);
  return {};
}

Result<Captured> run_captured(const Command& command, std::chrono::seconds timeout) {
  auto path =
      find_program(command.program, environment_value(command.environment, "PATH").value_or(""));
  if (!path) return std::unexpected(path.error());
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  Argv a(command, *path);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &actions, nullptr, a.argv.data(), a.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(os_error(rc));
  // Our copies of the write ends must go, or the reads would never see end of file once the
  // program has closed its own.
  out_w.reset();
  err_w.reset();

  Captured captured;
  pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
  std::string* sinks[2] = {&captured.out, &captured.err};
  int open_count = 2;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (open_count > 0) {
    // Rounded up so that a remaining 0.4 ms becomes 1 and not 0, which would count as a timeout
    // too early.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = left.count() > 0 ? poll(fds, 2, static_cast<int>(left.count())) : 0;
    if (ready == 0) {
      // Left to run, and reaped on the main context once it ends.
      g_child_watch_add(
          pid, [](GPid, gint, gpointer) {}, nullptr);
      return std::unexpected(did_not_finish(command.program, timeout));
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips a negative descriptor, so the other stream is still read until it ends too.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Both streams closed: the program has ended, or is about to.
  captured.status = wait_child(pid);
  return captured;
}

Result<void> spawn_detached(const Command& command) {
  auto path =
      find_program(command.program, environment_value(command.environment, "PATH").value_or(""));
  if (!path) return std::unexpected(path.error());
  Argv a(command, *path);

  // Tells how execve went: success closes the close-on-exec write end and the reader gets 0 bytes,
  // failure sends one int, the errno value.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  Fd report_r(report[0]), report_w(report[1]);
  Fd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.get() < 0) return std::unexpected(os_error(errno));

  // Between fork and exec only async-signal-safe calls: everything is prepared above.
  pid_t intermediate = fork();
  if (intermediate < 0) return std::unexpected(os_error(errno));
  if (intermediate == 0) {
    pid_t program = fork();
    if (program != 0) {
      if (program < 0) {
        int e = errno;
        (void)!write(report_w.get(), &e, sizeof e);
      }
      // _exit, because exit would run the handlers and flush the buffers inherited from the parent
      // process.
      _exit(0);
    }
    setsid();
    for (int fd = 0; fd < 3; ++fd) dup2(null_fd.get(), fd);
    // Nothing else of this process reaches the program.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // execve carries over the signal mask and an ignored SIGPIPE, so both are reset for the
    // program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    execve(a.argv[0], a.argv.data(), a.envp.data());
    int e = errno;
    (void)!write(report_w.get(), &e, sizeof e);
    _exit(127);
  }
  // Must come before the read: with this end still open, the read would not return after a
  // successful execve.
  report_w.reset();
  null_fd.reset();
  wait_child(intermediate);

  int child_error = 0;
  ssize_t n;
  do {
    n = read(report_r.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) return std::unexpected(os_error(child_error));
  return {};
}

}  // namespace quizora::integration
