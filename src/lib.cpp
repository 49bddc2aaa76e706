#include "lib.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "bridge/access.h"
#include "bridge/core_services.h"
#include "bridge/transport.h"
#include "integration/services.h"
#include "platform/log.h"
#include "platform/z85.h"
#include "settings/settings.h"
#include "shell/launch.h"
#include "shell/load_failure.h"
#include "shell/shell.h"

// Last: the X11 headers define names the others use.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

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
        pthread_setname_np(pthread_self(),
                           std::string("generated kite context creation").substr(0, 15).c_str());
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
Result<void> setup(integration::DeepLinkService& deep_link) {
  deep_link.register_all([](Result<void> registered) {
    if (registered) return;
    platform::log({platform::LogLevel::Warn, "app_lib", "src/lib", 42,
                   "could not register the quizora:// scheme: " + registered.error().message});
  });
  return {};
}

integration::WindowSystem window_system_of(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return integration::WindowSystem::X11;
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return integration::WindowSystem::Wayland;
#endif
  (void)display;
  return integration::WindowSystem::Other;
}

// The first window step of a launch that gave startup ids, ahead of restoring the window, so
// that a desktop that prevents focus stealing lets it come forward. X11: the window takes the
// startup id (its _NET_STARTUP_ID, and the launch's time as its user time; the launcher's notice
// ends). Wayland: the display takes the token, which the next present hands the compositor with
// its activation request; a compositor without the activation protocol presents as before.
void take_startup_id(shell::Window& window, const integration::StartupIds& ids) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gtk));
  integration::WindowSystem system = window_system_of(display);
  std::string id(integration::startup_id_for(system, ids));
  if (id.empty()) return;
  if (system == integration::WindowSystem::X11) {
    gtk_window_set_startup_id(window.gtk, id.c_str());
  } else {
#ifdef GDK_WINDOWING_WAYLAND
    gdk_wayland_display_set_startup_notification_id(display, id.c_str());
#endif
  }
}

// The last window step: focus, as Shell::focus_window does, at the launch's time on X11 when its
// startup id gives one.
void focus_for_launch(shell::Shell& shell, shell::Window& window,
                      const integration::StartupIds& ids) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gtk));
  std::uint32_t time = 0;
  if (window_system_of(display) == integration::WindowSystem::X11) {
    time = integration::startup_id_timestamp(ids.desktop_startup_id);
  }
  if (time == 0 || window.minimized || !gtk_widget_get_visible(GTK_WIDGET(window.gtk))) {
    shell.focus_window(window);
    return;
  }
  gtk_window_present_with_time(window.gtk, time);
}

// A second start handed over its command line (on the relay's thread, once the application is
// up): the deep-link service takes the link, then the main window is restored, shown and
// focused, with the startup ids the launch gave, and a page that could not be loaded there is
// tried again at once. Each window step is a separate task on the main loop, after the link's
// event; focus does nothing while the window is still marked minimised.
void relay(shell::ShellHandle handle, integration::DeepLinkService& deep_link,
           const std::vector<std::string>& args, integration::StartupIds ids) {
  deep_link.intake(args);
  shell::Shell* shell = &handle.shell();
  using Step = void (*)(shell::Shell&, shell::Window&, const integration::StartupIds&);
  auto on_main = [shell, &ids](Step step) {
    (void)shell->main_thread().post([shell, step, ids] {
      if (shell::Window* window = shell->window("main"); window && !window->destroyed) {
        step(*shell, *window, ids);
      }
    });
  };
  if (!ids.empty()) {
    on_main([](shell::Shell&, shell::Window& w, const integration::StartupIds& i) {
      take_startup_id(w, i);
    });
  }
  on_main([](shell::Shell&, shell::Window& w, const integration::StartupIds&) {
    shell::restore_window(w);
  });
  on_main([](shell::Shell&, shell::Window& w, const integration::StartupIds&) {
    gtk_widget_show(GTK_WIDGET(w.gtk));
  });
  on_main(&focus_for_launch);
  on_main([](shell::Shell&, shell::Window& w, const integration::StartupIds&) {
    shell::retry_failed_loads(w);
  });
}

// This start's own startup ids, read before anything else does: the window system takes
// DESKTOP_STARTUP_ID out of the environment as it starts, and XDG_ACTIVATION_TOKEN, which it
// leaves, is taken out here, so that no process this copy starts inherits a used token.
integration::StartupIds take_own_startup_ids() {
  integration::StartupIds ids = integration::startup_ids_from_environment();
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  return ids;
}

// On Wayland, the first window this copy presents is activated with the token it was started
// with (GTK reads only DESKTOP_STARTUP_ID itself).
void hand_own_token_to_the_display(const integration::StartupIds& ids) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (ids.activation_token.empty() || !display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  gdk_wayland_display_set_startup_notification_id(display, ids.activation_token.c_str());
#else
  (void)ids;
#endif
}

}  // namespace

[[noreturn]] void run(int argc, char** argv) {
  integration::StartupIds own_ids = take_own_startup_ids();
  if (auto done = shell::apply_dmabuf_default(); !done) die(done.error().message);

  Built built = build_on_settings_thread();
  // The key every call of the pages carries, handed to the documents the grants admit.
  auto invoke_key = platform::new_invoke_key();
  if (!invoke_key) die("error while running kite application: " + invoke_key.error().message);
  shell::ShellBuilder builder;
  // The shell owns the services, and keeps them to the end of the process.
  std::unique_ptr<integration::DeepLinkService> deep_link_owned = integration::deep_link_service();
  integration::DeepLinkService& deep_link = *deep_link_owned;
  std::unique_ptr<bridge::CommandGroup> opener_owned =
      integration::opener_service(true, built.access_authority);
  bridge::CommandGroup* opener = opener_owned.get();
  builder
      .add_service(integration::single_instance_service(
          [deep_link = &deep_link](shell::ShellHandle handle, std::vector<std::string> args,
                                   std::string, integration::StartupIds ids) {
            relay(handle, *deep_link, args, std::move(ids));
          },
          own_ids))
      .add_service(std::move(deep_link_owned))
      .add_service(std::move(opener_owned))
      .setup([deep_link = &deep_link](shell::ShellHandle) { return setup(*deep_link); });
  bridge::CoreServices core = bridge::core_services();
  bridge::CommandGroups groups;
  groups.add(deep_link);
  groups.add(*opener);
  for (auto& service : core.services) {
    groups.add(*service);
    builder.add_core_service(std::move(service));
  }
  builder.event_sink(core.events);

  auto shell = builder.build(std::move(built.settings), shell::LaunchEnvironment::read(argc, argv));
  if (!shell) die(shell.error().message);
  hand_own_token_to_the_display(own_ids);
  bridge::Transport transport(**shell, built.access_authority, *core.channels, std::move(groups),
                              std::move(*invoke_key));
  if (auto installed = transport.install(); !installed) die(installed.error().message);
  std::exit((*shell)->run());
}

}  // namespace quizora

void quizora_run(int argc, char** argv) { quizora::run(argc, argv); }
