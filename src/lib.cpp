#include "lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "bridge/access.h"
#include "bridge/core_services.h"
#include "bridge/transport.h"
#include "integration/services.h"
#include "platform/log.h"
#include "settings/settings.h"
#include "shell/launch.h"
#include "shell/shell.h"

namespace quizora {
namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

struct Built {
  settings::AppSettings settings;
  std::shared_ptr<const bridge::AccessAuthority> access_authority;
};

// Builds the settings and the access tables on a thread with an 8 MiB stack: the record is deep
// and must not exhaust the main thread's stack.
Built build_on_settings_thread() {
  struct Job {
    std::optional<Built> built;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        // The kernel keeps 15 bytes of a thread name.
        pthread_setname_np(pthread_self(), std::string("generated kite context creation")
                                               .substr(0, 15)
                                               .c_str());
        auto* job = static_cast<Job*>(data);
        auto settings = settings::build_app_settings();
        if (!settings) return nullptr;
        auto authority = bridge::AccessAuthority::build(*settings);
        if (!authority) return nullptr;
        job->built = Built{std::move(*settings), std::move(*authority)};
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die("unable to create thread with 8MiB stack: " + os_error(rc).message);
  pthread_join(thread, nullptr);
  if (!job.built) {
    std::fputs("the generated Kite `Context` panicked during creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.built);
}

Result<void> setup(shell::ShellHandle handle) {
  (void)handle;
  return {};
}

void relay(shell::ShellHandle handle, std::vector<std::string> args, std::string cwd) {
  (void)args;
  (void)cwd;
  (void)handle.with_window("main", [&handle](shell::Window* window) {
    if (!window) return;
    gtk_window_deiconify(window->gtk);
    gtk_widget_show(GTK_WIDGET(window->gtk));
    handle.shell().focus_window(*window);
  });
}

}  // namespace

void run(int argc, char** argv) {
  if (auto done = shell::apply_dmabuf_default(); !done) die(done.error().message);

  auto builder = shell::ShellBuilder::create();
  if (!builder) die("error while running kite application: " + builder.error().message);
  builder->add_service(integration::single_instance_service(relay))
      .add_service(integration::deep_link_service())
      .add_service(integration::opener_service(true))
      .setup(setup);
  for (auto& service : bridge::core_services()) builder->add_bridge_service(std::move(service));

  Built built = build_on_settings_thread();
  auto shell = builder->build(std::move(built.settings), built.access_authority,
                              shell::LaunchEnvironment::read(argc, argv));
  if (!shell) die(shell.error().message);
  bridge::Transport transport(**shell, built.access_authority);
  transport.install();
  std::exit((*shell)->run());
}

}  // namespace quizora
