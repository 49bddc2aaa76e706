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

// Registers the program's link schemes with the desktop, without waiting for the desktop's
// tools. A failure is a warning only.
Result<void> setup(shell::ShellHandle handle) {
  auto* deep_link = handle.service<integration::DeepLinkService>("deep-link");
  if (!deep_link) return {};
  deep_link->register_all([](Result<void> registered) {
    if (registered) return;
    platform::log({platform::LogLevel::Warn, "app_lib", "src/lib", 42,
                   "could not register the quizora:// scheme: " + registered.error().message});
  });
  return {};
}

// A second start handed over its command line (on the relay's thread, once the application is
// up): the deep-link service takes the link, then the main window is restored, shown and
// focused. Each window step is a separate task on the main loop, after the link's event; focus
// does nothing while the window is still marked minimised.
void relay(shell::ShellHandle handle, const std::vector<std::string>& args) {
  if (auto* deep_link = handle.service<integration::DeepLinkService>("deep-link")) {
    deep_link->intake(args);
  }
  shell::Shell* shell = &handle.shell();
  auto on_main = [shell](void (*step)(shell::Shell&, shell::Window&)) {
    (void)shell->main_thread().post([shell, step] {
      if (shell::Window* window = shell->window("main"); window && !window->destroyed) {
        step(*shell, *window);
      }
    });
  };
  on_main([](shell::Shell&, shell::Window& w) { shell::restore_window(w); });
  on_main([](shell::Shell&, shell::Window& w) { gtk_widget_show(GTK_WIDGET(w.gtk)); });
  on_main([](shell::Shell& s, shell::Window& w) { s.focus_window(w); });
}

}  // namespace

[[noreturn]] void run(int argc, char** argv) {
  if (auto done = shell::apply_dmabuf_default(); !done) die(done.error().message);

  auto builder = shell::ShellBuilder::create();
  if (!builder) die("error while running kite application: " + builder.error().message);
  builder
      ->add_service(integration::single_instance_service(
          [](shell::ShellHandle handle, std::vector<std::string> args, std::string) {
            relay(handle, args);
          }))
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

void quizora_run(int argc, char** argv) { quizora::run(argc, argv); }
