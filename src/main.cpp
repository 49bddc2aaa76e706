// The executable. A start while a copy is already running only hands its command line over, and
// should be over in the time of one bus call: so this file links GIO alone, and the application
// (the window system, the web engine and everything built on them) is loaded from
// libquizora-app.so only by a copy that goes on to run: when no copy runs, and when the running
// one does not take the launch (it is closing, or gives no answer in time), since the launch is
// then this start's own. That copy still starts with the single-instance service, which settles
// two starts racing each other.
//
// `quizora --help` and `quizora --version` are answered here, before all of that: they print
// their text and exit without touching the bus or the window system. Every other command line
// goes to the relay and the application unchanged.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration/relay.h"
#include "settings/identity.h"
#ifdef QUIZORA_APP_LINKED
#include "lib.h"
#endif

// The bundle stamp that `bundle_type` reads back from this file; the packaging step rewrites its
// last three letters (the module carries the same constant and is stamped alike).
extern "C" {
[[gnu::used, gnu::retain]] const char quizora_executable_bundle_marker[] =
    "__KITE_BUNDLE_TYPE_VAR_APP";
}

namespace {

constexpr char kModule[] = "libquizora-app.so";

// The folder of this executable ("" when unknown).
std::string executable_directory() {
  std::vector<char> path(4096);
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "";
  std::string text(path.data(), static_cast<std::size_t>(n));
  return text.substr(0, text.rfind('/'));
}

// The module beside the executable (a build tree), else where it is installed.
[[noreturn]] void run_application(int argc, char** argv) {
#ifdef QUIZORA_APP_LINKED
  quizora_run(argc, argv);  // a sanitized build (src/CMakeLists.txt)
#endif
  std::string dir = executable_directory();
  std::string tried;
  for (const std::string& path :
       {dir + "/" + kModule, dir + "/" QUIZORA_MODULE_FROM_BINDIR "/" + kModule}) {
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      auto* run = reinterpret_cast<void (*)(int, char**)>(dlsym(module, "quizora_run"));
      if (run) run(argc, argv);
      std::fprintf(stderr, "quizora: %s has no entry point\n", path.c_str());
      std::_Exit(101);
    }
    if (access(path.c_str(), F_OK) == 0) {
      std::fprintf(stderr, "quizora: cannot load %s\n", dlerror());
      std::_Exit(101);
    }
    tried += (tried.empty() ? "" : ", ") + path;
  }
  std::fprintf(stderr, "quizora: the application module is missing (looked for %s)\n",
               tried.c_str());
  std::_Exit(101);
}

constexpr char kUsage[] =
    "Usage: quizora [LINK]\n"
    "\n"
    "Starts the Quizora desktop client, or brings its window to the front when it is\n"
    "already running. A quizora:// link as the only argument is handed to the client's\n"
    "page, in the copy that is running if there is one.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

// The answer to a command line of `--help` or `--version` alone: its exit status, or none for
// any other command line.
std::optional<int> answer_informational(int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  std::string_view option = argv[1];
  if (option == "--help") {
    std::fputs(kUsage, stdout);
  } else if (option == "--version") {
    std::printf("%s %s\n", quizora::settings::kProductName, quizora::settings::kVersion);
  } else {
    return std::nullopt;
  }
  // A text that could not be written (a closed or full output) is a failure.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = answer_informational(argc, argv)) return *status;
  // A running copy takes the command line, with this launch's startup ids for its window; only
  // when none takes it does this one start, with the same command line and environment, as a
  // first start.
  if (quizora::integration::relay_command_line(
          quizora::settings::kIdentifier, std::vector<std::string>(argv, argv + argc),
          quizora::integration::startup_ids_from_environment())) {
    return 0;
  }
  run_application(argc, argv);
}
