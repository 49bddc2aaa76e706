// The executable. A start while a copy is already running only hands its command line over, and
// should be over in the time of one bus call: so this file links GIO alone, and the application
// (the window system, the web engine and everything built on them) is loaded from
// libquizora-app.so only by a copy that goes on to run: when no copy runs, and when the running
// one does not take the launch (it is closing, or gives no answer in time), since the launch is
// then this start's own. That copy still starts with the single-instance service, which settles
// two starts racing each other.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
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
