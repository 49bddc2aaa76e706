// The window operations the shell itself relies on (unminimise, show, focus), and the other
// window and web view operations, called through the command handlers against a real X server.
// The program starts its own Xvfb with openbox managing it, so that minimising, focusing and
// maximising mean what they mean on a desktop.
//
// With QUIZORA_TEST_WAYLAND=1 it starts a headless weston instead (a compositor with no input
// devices, as a remote session has), and with GDK_BACKEND=wayland and WAYLAND_DISPLAY naming a
// running compositor it uses that one: either way the X11 cases skip and the Wayland ones run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bridge/access.h"
#include "bridge/channels.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/resources.h"
#include "bridge/transport.h"
#include "shell/shell.h"

// Last: the macros of Xlib (None, Bool, Status) would break the headers above.
#include <gdk/gdkx.h>

namespace quizora {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A process of the private desktop, killed with the test program.
// Descriptors without close-on-exec (the display pipe) stay open in it.
pid_t spawn(std::vector<std::string> args) {
  // The parent returns at once, also with -1 when the fork fails. `TearDown` skips such a value.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The setting survives `execvp`, so the process goes away even if the tests crash before
  // `TearDown` can stop it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Keeps the output of the server and the window manager out of the test report. It also hides
  // their error messages, so a failed start shows only through the checks in `SetUp`.
  int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  // `execvp` needs a null-terminated array of writable pointers. They point into `args`, which was
  // passed by value and so lives until the program is replaced.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only if the program couldn't be started. `_exit` skips the exit handlers and stdio
  // buffers copied from the parent, which `exit` would run and flush a second time.
  _exit(127);
}

// The command goes through a shell, so redirections work in it. Its exit status is ignored: a
// command that fails simply yields no matching text, which lets the caller poll until the text
// appears.
bool command_output_contains(const std::string& command, const std::string& text) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out.find(text) != std::string::npos;
}

// The compositor the caller names, when it asks for Wayland.
bool wayland_requested() {
  const char* backend = std::getenv("GDK_BACKEND");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return backend && std::string_view(backend) == "wayland" && display && *display;
}

bool own_compositor_requested() {
  const char* wanted = std::getenv("QUIZORA_TEST_WAYLAND");
  return wanted && std::string_view(wanted) == "1";
}

// Xvfb on a display of its own choosing, openbox on it, a HOME of their own; or a headless
// weston of their own; or the caller's Wayland compositor.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/quizora-window-tests-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("HOME", root_.c_str(), 1);
    for (const char* v :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS"}) {
      unsetenv(v);
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    if (own_compositor_requested()) start_weston();
    if (wayland_requested()) {
      unsetenv("DISPLAY");
      return;
    }
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                   "-nolisten", "tcp"});
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    openbox_ = spawn({"openbox", "--sm-disable"});
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!command_output_contains("wmctrl -m 2>/dev/null", "Openbox")) {
      ASSERT_LT(Clock::now(), deadline) << "openbox did not take the display";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void TearDown() override {
    for (pid_t pid : {openbox_, xvfb_, weston_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
    std::filesystem::remove_all(root_);
  }

 private:
  // Its socket in a runtime directory of the program's own, so that no other compositor's
  // socket or lock can be taken for it.
  void start_weston() {
    std::string runtime = root_ + "/runtime";
    ASSERT_TRUE(std::filesystem::create_directory(runtime));
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    weston_ = spawn({"weston", "--backend=headless-backend.so", "--socket=wayland-tests",
                     "--width=1920", "--height=1080", "--use-pixman", "--idle-time=0"});
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(runtime + "/wayland-tests")) {
      ASSERT_LT(Clock::now(), deadline) << "weston did not start";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("WAYLAND_DISPLAY", "wayland-tests", 1);
    setenv("GDK_BACKEND", "wayland", 1);
  }

  std::string root_;
  pid_t xvfb_ = -1, openbox_ = -1, weston_ = -1;
};

settings::WindowRecord record(const std::string& label) {
  settings::WindowRecord r;
  r.label = label;
  r.title = "Window " + label;
  r.url = {settings::WindowUrl::Kind::External, *platform::Url::parse("about:blank"), {}};
  r.incognito = true;                // nothing written under HOME
  r.theme = settings::Theme::Light;  // no portal to ask: there is no session bus
  r.width = 640;
  r.height = 480;
  return r;
}

// A command's result in a form that tests can compare whole. For a failure, `value` holds the
// error itself, so an expected error must match its full text.
struct Answer {
  bool ok = false;
  json value;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.ok ? "ok " : "error ") << a.value.dump();
}

// Without an argument this is a JSON null, the answer of commands that return nothing.
Answer ok(json value = nullptr) { return {true, std::move(value)}; }
Answer error(std::string text) { return {false, std::move(text)}; }

// The command groups of each shell `build_shell` made, as the transport would find them.
std::map<const shell::Shell*, bridge::CommandGroups> groups_of;

// The groups share `tables`, as the program's do.
std::unique_ptr<shell::Shell> build_shell(
    std::shared_ptr<bridge::commands::ResourceTables> tables =
        std::make_shared<bridge::commands::ResourceTables>()) {
  shell::ShellBuilder builder;
  auto window = bridge::commands::window(tables);
  auto webview = bridge::commands::webview(*window);
  bridge::CommandGroups groups;
  auto app = bridge::commands::app(tables);
  auto resources = bridge::commands::resources(tables);
  for (auto* made : {&window, &webview, &app, &resources}) {
    groups.add(**made);
    builder.add_core_service(std::move(*made));
  }
  auto settings = settings::build_app_settings();
  if (!settings) return nullptr;
  settings->app.windows = {record("main")};
  auto built = builder.build(std::move(*settings), shell::LaunchEnvironment{});
  if (!built) return nullptr;
  groups_of[built->get()] = std::move(groups);
  return std::move(*built);
}

class WindowCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell_ = build_shell(tables_).release();
    ASSERT_NE(shell_, nullptr);
  }

  void SetUp() override {
    ASSERT_NE(shell_, nullptr);
    // Clears what the previous test left. The loop has to run until the windows are gone, so that
    // the label `main` is free for the new one.
    for (shell::Window* w : shell_->windows()) shell_->destroy_window(*w);
    pump_until([] { return shell_->windows().empty(); });
    auto made = shell_->create_window(record("main"));
    ASSERT_TRUE(made) << made.error().message;
    main_ = *made;
    // The tests begin with a window that the server really shows, because minimising and focusing
    // act on a mapped window.
    ASSERT_TRUE(pump_until([&] { return viewable(*main_); })) << "the main window never showed";
  }

  // Runs the main loop until `done` holds or `seconds` pass.
  static bool pump_until(const std::function<bool()>& done, double seconds = 10) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      // The iteration doesn't block, so the condition and the deadline are checked again even when
      // no event arrives. The short sleep avoids a busy loop while idle.
      if (!g_main_context_iteration(nullptr, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Work queued for the main thread is run here, since the shell's own loop isn't running in
      // these tests.
      shell_->main_thread().drain();
    }
    return true;
  }

  // Calls a command as the page of web view `caller` would, and waits for its answer.
  static Answer call(std::string group, std::string command, json payload = json::object(),
                     const std::string& caller = "main", shell::Shell* shell = nullptr) {
    shell = shell ? shell : shell_;
    struct State {
      std::mutex lock;
      std::optional<Answer> answer;
    };
    auto state = std::make_shared<State>();
    bridge::Invoke invoke{
        "plugin:" + group + "|" + command,
        command,
        caller,
        caller,
        std::move(payload),
        {},
        {},
        bridge::Resolver([state](bridge::CommandResponse response) {
          Answer a;
          if (auto* json_answer = std::get_if<bridge::JsonAnswer>(&response)) {
            a = ok(json::parse(json_answer->text));
          } else if (auto* failure = std::get_if<bridge::FailureAnswer>(&response)) {
            a = {false, failure->value};
          }
          std::lock_guard guard(state->lock);
          state->answer = a;
          g_main_context_wakeup(nullptr);
        })};
    bridge::CommandGroup* service = groups_of[shell].find(group);
    if (!service || !service->handle_command(invoke))
      return error("Command " + command + " not found");
    auto answered = [&] {
      std::lock_guard guard(state->lock);
      return state->answer.has_value();
    };
    if (!pump_until(answered)) return error("no answer");
    std::lock_guard guard(state->lock);
    return *state->answer;
  }

  static Answer value_of(const std::string& command, const std::string& label = "main") {
    // The label goes into the payload and says which window is meant. The caller stays `main` even
    // when another window is asked about.
    return call("window", command, {{"label", label}});
  }

  // Waits until the getter answers `expected`.
  static bool becomes(const std::string& command, const json& expected,
                      const std::string& label = "main") {
    // Every round sends the getter again, and `call` runs the loop itself inside this one. The
    // nesting works because each `pump_until` keeps its own deadline and shares nothing with the
    // other.
    return pump_until([&] { return value_of(command, label) == ok(expected); });
  }

  static bool wayland() { return !GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

  // Asks the X server: GDK's own viewable flag can stay set after a hide that follows a
  // show closely, while the window manager is still taking the window in. A Wayland
  // compositor says nothing of the kind: there the widget's own state is all there is.
  static bool viewable(shell::Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk));
    if (wayland()) return gdk && gtk_widget_get_mapped(GTK_WIDGET(w.gtk));
    XWindowAttributes attributes;
    return gdk &&
           XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes) &&
           attributes.map_state == IsViewable;
  }

  static shell::Shell* shell_;
  static inline std::shared_ptr<bridge::commands::ResourceTables> tables_ =
      std::make_shared<bridge::commands::ResourceTables>();
  shell::Window* main_ = nullptr;
};

shell::Shell* WindowCommands::shell_ = nullptr;

TEST_F(WindowCommands, UnminimizeRestoresTheWindow) {
  if (wayland()) GTEST_SKIP() << "X11 behaviour";
  EXPECT_EQ(value_of("is_minimized"), ok(false));
  EXPECT_EQ(call("window", "minimize"), ok());
  ASSERT_TRUE(becomes("is_minimized", true));
  EXPECT_TRUE(main_->minimized);
  EXPECT_EQ(call("window", "unminimize"), ok());
  ASSERT_TRUE(becomes("is_minimized", false));
  EXPECT_TRUE(pump_until([&] { return viewable(*main_); }));
}

TEST_F(WindowCommands, FocusWaitsForTheWindowToBeRestoredAndShown) {
  if (wayland()) GTEST_SKIP() << "X11 behaviour";
  auto other = shell_->create_window(record("other"));
  ASSERT_TRUE(other);
  ASSERT_TRUE(pump_until([&] { return viewable(**other); }));
  EXPECT_EQ(call("window", "set_focus", {{"label", "other"}}), ok());
  ASSERT_TRUE(becomes("is_focused", true, "other"));

  // Minimised: the focus request does nothing.
  EXPECT_EQ(call("window", "minimize"), ok());
  ASSERT_TRUE(becomes("is_minimized", true));
  EXPECT_EQ(call("window", "set_focus"), ok());
  pump_until([] { return false; }, 0.5);
  EXPECT_EQ(value_of("is_minimized"), ok(true));
  EXPECT_EQ(value_of("is_focused"), ok(false));
  EXPECT_EQ(value_of("is_focused", "other"), ok(true));

  // Hidden: likewise.
  EXPECT_EQ(call("window", "unminimize"), ok());
  ASSERT_TRUE(becomes("is_minimized", false));
  EXPECT_EQ(call("window", "set_focus", {{"label", "other"}}), ok());
  ASSERT_TRUE(becomes("is_focused", true, "other"));
  EXPECT_EQ(call("window", "hide"), ok());
  EXPECT_EQ(call("window", "set_focus"), ok());
  pump_until([] { return false; }, 0.5);
  EXPECT_EQ(value_of("is_visible"), ok(false));
  EXPECT_EQ(value_of("is_focused", "other"), ok(true));

  // Shown and restored, it comes to the front.
  EXPECT_EQ(call("window", "show"), ok());
  ASSERT_TRUE(pump_until([&] { return viewable(*main_); }));
  EXPECT_EQ(call("window", "set_focus", {{"label", "other"}}), ok());
  ASSERT_TRUE(becomes("is_focused", true, "other"));
  EXPECT_EQ(call("window", "set_focus"), ok());
  EXPECT_TRUE(becomes("is_focused", true));
  EXPECT_TRUE(becomes("is_focused", false, "other"));
}

TEST_F(WindowCommands, ShowMapsAWindowMadeHidden) {
  json options = {{"label", "hidden"}, {"visible", false}, {"url", "about:blank"},
                  {"incognito", true}, {"theme", "light"}, {"title", "Hidden"}};
  EXPECT_EQ(call("window", "create", {{"options", options}}), ok());
  shell::Window* hidden = shell_->window("hidden");
  // The window exists as soon as the command has answered, even though it isn't mapped.
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(value_of("is_visible", "hidden"), ok(false));
  EXPECT_EQ(value_of("title", "hidden"), ok("Hidden"));
  // Labels are unique, and a hidden window occupies its label too.
  EXPECT_EQ(call("window", "create", {{"options", options}}),
            error("a window with label `hidden` already exists"));

  EXPECT_EQ(call("window", "show", {{"label", "hidden"}}), ok());
  ASSERT_TRUE(pump_until([&] { return viewable(*hidden); }));
  EXPECT_EQ(value_of("is_visible", "hidden"), ok(true));
  // Its web view is shown with it and fills it.
  ASSERT_EQ(hidden->webviews.size(), 1u);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(hidden->webviews[0]->view)));
  // The options give no size, so 800 by 600 applies. The size is polled because the web view gets
  // its allocation only after the window is shown.
  EXPECT_TRUE(pump_until([&] {
    return call("webview", "webview_size", {{"label", "hidden"}}) ==
           ok({{"width", 800}, {"height", 600}});  // the record's default size
  }));

  EXPECT_EQ(call("window", "hide", {{"label", "hidden"}}), ok());
  // `is_visible` reports false at once, while the server may unmap the window a little later. That
  // is why the next check polls.
  EXPECT_EQ(value_of("is_visible", "hidden"), ok(false));
  EXPECT_TRUE(pump_until([&] { return !viewable(*hidden); }));
}

TEST_F(WindowCommands, SettersAndTheirGetters) {
  if (wayland()) GTEST_SKIP() << "X11 behaviour";
  struct Case {
    const char* setter;
    json value;
    const char* getter;
    json expected;
  } cases[] = {
      {"set_title", "Renamed", "title", "Renamed"},
      {"set_resizable", false, "is_resizable", false},
      {"set_maximizable", false, "is_maximizable", false},
      {"set_minimizable", false, "is_minimizable", false},
      {"set_closable", false, "is_closable", false},
      {"set_enabled", false, "is_enabled", false},
      {"set_decorations", false, "is_decorated", false},
      {"set_always_on_top", true, "is_always_on_top", true},
      {"set_decorations", true, "is_decorated", true},
      {"set_resizable", true, "is_resizable", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setter);
    EXPECT_EQ(call("window", c.setter, {{"value", c.value}}), ok());
    EXPECT_TRUE(becomes(c.getter, c.expected));
  }
  EXPECT_STREQ(gtk_window_get_title(main_->gtk), "Renamed");

  EXPECT_EQ(call("window", "set_size", {{"value", {{"width", 700}, {"height", 500}}}}), ok());
  EXPECT_TRUE(becomes("inner_size", {{"width", 700}, {"height", 500}}));
  EXPECT_EQ(
      call("window", "set_size", {{"value", {{"Logical", {{"width", 720}, {"height", 520}}}}}}),
      ok());
  EXPECT_TRUE(becomes("inner_size", {{"width", 720}, {"height", 520}}));
  EXPECT_EQ(call("window", "set_position", {{"value", {{"x", 150}, {"y", 120}}}}), ok());
  EXPECT_TRUE(becomes("outer_position", {{"x", 150}, {"y", 120}}));
  EXPECT_EQ(call("window", "set_size", {{"value", {{"width", "wide"}}}}),
            error("invalid args `value` for command `set_size`: expected an object with numbers "
                  "`width` and `height`, found {\"width\":\"wide\"}"));
  EXPECT_EQ(call("window", "set_title", {}), error("command set_title missing required key value"));

  EXPECT_EQ(call("window", "maximize"), ok());
  EXPECT_TRUE(becomes("is_maximized", true));
  EXPECT_EQ(call("window", "toggle_maximize"), ok());
  EXPECT_TRUE(becomes("is_maximized", false));
  EXPECT_EQ(call("window", "set_fullscreen", {{"value", true}}), ok());
  EXPECT_TRUE(becomes("is_fullscreen", true));
  EXPECT_EQ(call("window", "set_fullscreen", {{"value", false}}), ok());
  EXPECT_TRUE(becomes("is_fullscreen", false));

  // With no page listening for the close request, closing destroys the window.
  EXPECT_EQ(call("window", "close"), ok());
  EXPECT_TRUE(pump_until([] { return shell_->window("main") == nullptr; }));
  EXPECT_EQ(value_of("title"), error("window not found"));
}

// The background a window's record gives, a colour the page paints over it, and the record's
// again once the page takes its colour away.
TEST_F(WindowCommands, BackgroundOverTheRecords) {
  settings::WindowRecord tinted = record("tinted");
  tinted.background_color = settings::Rgba{16, 185, 129, 128};
  auto made = shell_->create_window(tinted);
  ASSERT_TRUE(made) << made.error().message;
  auto background = [&] {
    GdkRGBA* colour = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET((*made)->gtk)),
                          GTK_STATE_FLAG_NORMAL, GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &colour,
                          nullptr);
    if (!colour) return json();
    json bytes = json::array();
    for (double channel : {colour->red, colour->green, colour->blue, colour->alpha}) {
      bytes.push_back(std::lround(channel * 255));
    }
    gdk_rgba_free(colour);
    return bytes;
  };
  EXPECT_EQ(background(), json::array({16, 185, 129, 128}));
  EXPECT_EQ(call("window", "set_background_color", {{"label", "tinted"}, {"value", {1, 2, 3}}}),
            ok());
  EXPECT_EQ(background(), json::array({1, 2, 3, 255}));
  EXPECT_EQ(
      call("window", "set_background_color", {{"label", "tinted"}, {"value", {200, 100, 50, 25}}}),
      ok());
  EXPECT_EQ(background(), json::array({200, 100, 50, 25}));
  EXPECT_EQ(call("window", "set_background_color", {{"label", "tinted"}}), ok());
  EXPECT_EQ(background(), json::array({16, 185, 129, 128}));
}

TEST_F(WindowCommands, WebViewsInsideTheWindows) {
  auto other = shell_->create_window(record("other"));
  ASSERT_TRUE(other);
  json options = {{"label", "second"}, {"url", "about:blank"}, {"incognito", true}};
  EXPECT_EQ(call("webview", "create_webview", {{"windowLabel", "main"}, {"options", options}}),
            ok());
  EXPECT_EQ(call("webview", "create_webview", {{"windowLabel", "main"}, {"options", options}}),
            error("a webview with label `second` already exists"));
  EXPECT_EQ(call("webview", "create_webview", {{"windowLabel", "gone"}, {"options", options}}),
            error("window not found"));
  EXPECT_EQ(call("webview", "get_all_webviews"),
            ok(json::array({{{"window_label", "main"}, {"label", "main"}},
                            {{"window_label", "main"}, {"label", "second"}},
                            {{"window_label", "other"}, {"label", "other"}}})));

  EXPECT_EQ(call("webview", "set_webview_zoom", {{"label", "second"}, {"value", 1.5}}), ok());
  shell::WebView* second = shell_->webview("second");
  ASSERT_NE(second, nullptr);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(second->view), 1.5);

  EXPECT_EQ(call("webview", "reparent", {{"label", "second"}, {"window", "other"}}), ok());
  EXPECT_EQ(shell_->webview("second")->window, *other);
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(second->view)), (*other)->box);

  // What the closed one held goes with it: a new web view of the same label starts empty.
  auto rid = tables_->add({"second", "other"}, std::make_shared<bridge::commands::Resource>());
  EXPECT_EQ(call("webview", "webview_close", {{"label", "second"}}), ok());
  EXPECT_EQ(shell_->webview("second"), nullptr);
  EXPECT_EQ(call("webview", "create_webview", {{"windowLabel", "other"}, {"options", options}}),
            ok());
  EXPECT_EQ(tables_->find({"second", "other"}, rid), nullptr);
  EXPECT_EQ(call("webview", "webview_close", {{"label", "second"}}), ok());
  EXPECT_EQ(call("webview", "webview_size", {{"label", "second"}}), error("webview not found"));
  EXPECT_EQ(call("webview", "get_all_webviews"),
            ok(json::array({{{"window_label", "main"}, {"label", "main"}},
                            {{"window_label", "other"}, {"label", "other"}}})));
}

TEST_F(WindowCommands, TheApplicationsWindowsAndIcon) {
  auto other = shell_->create_window(record("other"));
  ASSERT_TRUE(other);
  ASSERT_TRUE(pump_until([&] { return viewable(**other); }));
  EXPECT_EQ(call("app", "app_hide"), ok());
  EXPECT_EQ(value_of("is_visible"), ok(false));
  EXPECT_EQ(value_of("is_visible", "other"), ok(false));
  EXPECT_EQ(call("app", "app_show"), ok());
  EXPECT_TRUE(pump_until([&] { return viewable(*main_) && viewable(**other); }));

  if (wayland()) return;  // a window has no icon of its own there (see the Wayland cases)

  // The settings' icon as an image of the caller, which a window can take as its icon.
  Answer icon = call("app", "default_window_icon");
  ASSERT_TRUE(icon.ok && icon.value.is_number_unsigned()) << icon.value;
  EXPECT_EQ(call("window", "set_icon", {{"value", icon.value}}), ok());
  GdkPixbuf* pixbuf = gtk_window_get_icon(main_->gtk);
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(call("window", "set_icon", {{"value", 4000000000u}}),
            error("The resource id 4000000000 is invalid."));
  EXPECT_EQ(call("window", "set_icon",
                 {{"value", {{"rgba", {1, 2, 3, 4, 5, 6, 7}}, {"width", 1}, {"height", 2}}}}),
            error("invalid args `value` for command `set_icon`: the RGBA data of a 1x2 image "
                  "must be 8 bytes (4 a pixel), not 7"));
  EXPECT_EQ(call("window", "set_icon",
                 {{"value", {{"rgba", {9, 8, 7, 255}}, {"width", 1}, {"height", 1}}}}),
            ok());
  EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(main_->gtk)), 1);
}

// Runs xdotool against the private display, as a user's hand on the pointer.
void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// A move or resize starts from a press on the window that is still held, and from nothing else.
TEST_F(WindowCommands, DragsStartFromTheHeldPress) {
  if (wayland()) GTEST_SKIP() << "X11 behaviour";
  const Answer no_press = error("a drag needs a button press");
  EXPECT_EQ(call("window", "start_dragging"), no_press);
  EXPECT_EQ(call("window", "start_resize_dragging", {{"value", "SouthEast"}}), no_press);
  Answer inner = value_of("inner_position");
  ASSERT_TRUE(inner.ok) << inner.value;
  int x = inner.value["x"].get<int>() + 200, y = inner.value["y"].get<int>() + 200;
  auto idle = [] { pump_until([] { return false; }, 0.3); };

  // A press that came up again is no longer one to drag with.
  xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
  xdotool("mousedown 1");
  idle();
  xdotool("mouseup 1");
  idle();
  EXPECT_EQ(call("window", "start_dragging"), no_press);

  // Held: the window manager moves the window with the pointer until the button comes up.
  xdotool("mousedown 1");
  idle();
  Answer before = value_of("outer_position");
  ASSERT_TRUE(before.ok) << before.value;
  EXPECT_EQ(call("window", "start_dragging"), ok());
  idle();
  xdotool("mousemove --sync " + std::to_string(x + 120) + " " + std::to_string(y + 80));
  json moved = {{"x", before.value["x"].get<int>() + 120},
                {"y", before.value["y"].get<int>() + 80}};
  EXPECT_TRUE(becomes("outer_position", moved)) << value_of("outer_position").value;
  xdotool("mouseup 1");
  idle();
  // The press went to that drag; the window still answers.
  EXPECT_EQ(call("window", "start_dragging"), no_press);
  EXPECT_EQ(value_of("title"), ok("Window main"));
}

// A compositor with no input devices gives GTK a seat without a pointer (or no seat), which its
// drags would crash on.
TEST_F(WindowCommands, DragsWithoutAPointerFailClearly) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (seat && gdk_seat_get_pointer(seat)) GTEST_SKIP() << "the display has a pointer";
  const Answer no_pointer = error("no pointer to drag with");
  EXPECT_EQ(call("window", "start_dragging"), no_pointer);
  EXPECT_EQ(call("window", "start_resize_dragging", {{"value", "SouthEast"}}), no_pointer);
  EXPECT_EQ(value_of("title"), ok("Window main"));
}

// Wayland: what a window cannot know or do there fails, each kind with its own sentence; asking
// for what the window has anyway works, and argument errors still come first.
TEST_F(WindowCommands, WaylandRefusesWhatTheWindowSystemDoesNot) {
  if (!wayland()) GTEST_SKIP() << "Wayland behaviour";
  const std::string no = "the window system does not let a window ";
  const json here = {{"x", 10}, {"y", 20}};
  struct Case {
    const char* command;
    json args;
    Answer expected;
  } cases[] = {
      {"inner_position", {}, error(no + "know its position")},
      {"outer_position", {}, error(no + "know its position")},
      {"set_position", {{"value", here}}, error(no + "set its position")},
      {"center", {}, error(no + "set its position")},
      {"cursor_position", {}, error(no + "know where the cursor is")},
      {"set_cursor_position", {{"value", here}}, error(no + "move the cursor")},
      {"set_always_on_top", {{"value", true}}, error(no + "keep above others")},
      {"set_always_on_top", {{"value", false}}, ok()},
      {"set_always_on_bottom", {{"value", true}}, error(no + "keep below others")},
      {"set_skip_taskbar", {{"value", true}}, error(no + "leave the taskbar")},
      {"set_skip_taskbar", {{"value", false}}, ok()},
      {"set_visible_on_all_workspaces", {{"value", true}}, error(no + "show on all workspaces")},
      {"request_user_attention", {{"value", "Critical"}}, error(no + "ask for attention")},
      {"request_user_attention", {}, ok()},
      {"set_icon",
       {{"value", {{"rgba", {9, 8, 7, 255}}, {"width", 1}, {"height", 1}}}},
       error(no + "set its icon")},
      {"set_position", {}, error("command set_position missing required key value")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    EXPECT_EQ(call("window", c.command, c.args), c.expected);
  }
  Answer bad = call("window", "set_always_on_top", {{"value", "yes"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with("invalid args `value`")) << bad.value;
  EXPECT_EQ(value_of("is_always_on_top"), ok(false));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main_->gtk));
}

// Wayland: GTK draws the title bar and an invisible shadow in the window's own surface. The
// frame is what the user sees (content and title bar), a web view's position counts from the
// content's corner, and the size limits hold for the content.
TEST_F(WindowCommands, WaylandSizesMeanTheVisibleFrameAndContent) {
  if (!wayland()) GTEST_SKIP() << "Wayland behaviour";
  auto size = [](int width, int height) { return json{{"width", width}, {"height", height}}; };
  EXPECT_EQ(call("window", "set_size", {{"value", size(700, 500)}}), ok());
  ASSERT_TRUE(becomes("inner_size", size(700, 500))) << value_of("inner_size").value;
  int title_bar = shell::client_title_bar_height(*main_);
  EXPECT_GT(title_bar, 20);
  EXPECT_LT(title_bar, 80);
  EXPECT_EQ(value_of("outer_size"), ok(size(700, 500 + title_bar)));
  // The surface is larger than the frame by the shadow.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main_->gtk));
  auto [extra_width, extra_height] = shell::client_decoration(*main_);
  EXPECT_EQ(gdk_window_get_width(gdk), 700 + extra_width);
  EXPECT_GT(extra_height, title_bar);
  EXPECT_EQ(call("webview", "webview_position"), ok({{"x", 0}, {"y", 0}}));
  EXPECT_TRUE(pump_until([&] { return call("webview", "webview_size") == ok(size(700, 500)); }));

  // Undecorated: GTK draws neither title bar nor shadow.
  EXPECT_EQ(call("window", "set_decorations", {{"value", false}}), ok());
  EXPECT_TRUE(pump_until([&] { return shell::client_decoration(*main_) == std::pair{0, 0}; }));
  EXPECT_EQ(value_of("outer_size"), value_of("inner_size"));
  EXPECT_EQ(call("webview", "webview_position"), ok({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(call("window", "set_decorations", {{"value", true}}), ok());
  EXPECT_TRUE(pump_until([&] {
    return shell::client_decoration(*main_) == std::pair{extra_width, extra_height};
  }));

  EXPECT_EQ(call("window", "set_min_size", {{"value", size(1000, 700)}}), ok());
  EXPECT_TRUE(becomes("inner_size", size(1000, 700))) << value_of("inner_size").value;
  EXPECT_EQ(call("window", "set_min_size", {{"value", nullptr}}), ok());
  EXPECT_EQ(call("window", "set_max_size", {{"value", size(800, 600)}}), ok());
  EXPECT_TRUE(becomes("inner_size", size(800, 600))) << value_of("inner_size").value;
  EXPECT_EQ(call("window", "set_size", {{"value", size(1200, 900)}}), ok());
  pump_until([] { return false; }, 1);
  EXPECT_EQ(value_of("inner_size"), ok(size(800, 600)));
  EXPECT_EQ(call("window", "set_max_size", {{"value", nullptr}}), ok());
  EXPECT_EQ(call("window", "set_size", {{"value", size(640, 480)}}), ok());
  EXPECT_TRUE(becomes("inner_size", size(640, 480))) << value_of("inner_size").value;

  // The limits of a window's record hold for its content as well.
  json options = {{"label", "limited"}, {"url", "about:blank"}, {"incognito", true},
                  {"theme", "light"},   {"width", 400},         {"height", 300},
                  {"minWidth", 900},    {"minHeight", 650}};
  EXPECT_EQ(call("window", "create", {{"options", options}}), ok());
  EXPECT_TRUE(becomes("inner_size", size(900, 650), "limited"))
      << value_of("inner_size", "limited").value;

  // Maximised: no shadow, the title bar stays; the frame is the output's width.
  GdkRectangle output;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &output);
  EXPECT_EQ(call("window", "maximize"), ok());
  ASSERT_TRUE(becomes("is_maximized", true));
  EXPECT_TRUE(pump_until([&] {
    return shell::client_decoration(*main_) == std::pair{0, title_bar} &&
           value_of("outer_size").value["width"] == output.width;
  })) << value_of("outer_size").value;
  Answer maximised = value_of("inner_size");
  ASSERT_TRUE(maximised.ok);
  EXPECT_EQ(value_of("outer_size"),
            ok(size(output.width, maximised.value["height"].get<int>() + title_bar)));

  // Fullscreen: no title bar, no shadow; the content fills the output.
  EXPECT_EQ(call("window", "set_fullscreen", {{"value", true}}), ok());
  ASSERT_TRUE(becomes("is_fullscreen", true));
  EXPECT_TRUE(becomes("inner_size", size(output.width, output.height)))
      << value_of("inner_size").value;
  Answer screen = value_of("inner_size");
  EXPECT_EQ(value_of("outer_size"), screen);
  EXPECT_EQ(call("webview", "webview_position"), ok({{"x", 0}, {"y", 0}}));
}

// Wayland: resizes are reported as the content's size; a window that cannot know its place
// reports no moves.
TEST_F(WindowCommands, WaylandGeometryEvents) {
  if (!wayland()) GTEST_SKIP() << "Wayland behaviour";
  main_->position.reset();
  EXPECT_EQ(call("window", "set_size", {{"value", {{"width", 610}, {"height", 410}}}}), ok());
  EXPECT_TRUE(pump_until([&] {
    return main_->size == std::pair{610, 410};
  })) << (main_->size ? main_->size->first : -1)
      << "x" << (main_->size ? main_->size->second : -1);
  EXPECT_FALSE(main_->position);
}

// Wayland: the compositor reports no minimised state, so none is claimed; a window the program
// minimised comes back (it is mapped again) on unminimise, on focus and on a relay's present.
TEST_F(WindowCommands, WaylandRestoresAWindowItMinimised) {
  if (!wayland()) GTEST_SKIP() << "Wayland behaviour";
  int maps = 0;
  g_signal_connect(main_->gtk, "map",
                   G_CALLBACK(+[](GtkWidget*, gpointer n) { ++*static_cast<int*>(n); }), &maps);
  auto idle = [] { pump_until([] { return false; }, 0.3); };
  // Nothing to undo: no new map.
  EXPECT_EQ(call("window", "unminimize"), ok());
  EXPECT_EQ(call("window", "set_focus"), ok());
  idle();
  EXPECT_EQ(maps, 0);

  for (const char* restore : {"unminimize", "set_focus"}) {
    SCOPED_TRACE(restore);
    int before = maps;
    EXPECT_EQ(call("window", "minimize"), ok());
    idle();
    EXPECT_EQ(value_of("is_minimized"), ok(false));
    EXPECT_TRUE(main_->minimize_asked);
    EXPECT_EQ(call("window", restore), ok());
    EXPECT_TRUE(pump_until([&] { return maps == before + 1 && viewable(*main_); }));
    EXPECT_FALSE(main_->minimize_asked);
    EXPECT_EQ(value_of("is_visible"), ok(true));
  }
  // A window hidden after its minimise is shown by `show` alone, as any hidden one.
  EXPECT_EQ(call("window", "minimize"), ok());
  EXPECT_EQ(call("window", "hide"), ok());
  EXPECT_EQ(call("window", "show"), ok());
  EXPECT_TRUE(pump_until([&] { return viewable(*main_); }));
  EXPECT_FALSE(main_->minimize_asked);
  // Minimised while hidden: nothing the compositor could minimise, nothing to undo later.
  EXPECT_EQ(call("window", "hide"), ok());
  EXPECT_EQ(call("window", "minimize"), ok());
  EXPECT_FALSE(main_->minimize_asked);
  EXPECT_EQ(call("window", "show"), ok());
  EXPECT_TRUE(pump_until([&] { return viewable(*main_); }));
}

// The transport hands calls only to the services the shell hosts: a group that is not the one
// hosted under its name (made but never hosted, say) fails the assembly, where looking it up at
// call time would have found nothing or another group.
TEST(CommandGroupsAtAssembly, AGroupTheShellDoesNotHostFailsTheInstall) {
  auto shell = build_shell();
  ASSERT_NE(shell, nullptr);
  auto settings = settings::build_app_settings();
  ASSERT_TRUE(settings);
  auto authority = bridge::AccessAuthority::build(*settings);
  ASSERT_TRUE(authority);
  bridge::ChannelService channels;

  bridge::Transport hosted(*shell, *authority, channels, groups_of[shell.get()], "key");
  EXPECT_TRUE(hosted.install());

  auto stray = bridge::commands::window(std::make_shared<bridge::commands::ResourceTables>());
  bridge::CommandGroups groups = groups_of[shell.get()];
  groups.add(*stray);  // in place of the hosted "window" group
  bridge::Transport transport(*shell, *authority, channels, groups, "key");
  auto installed = transport.install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            "the command group `window` is not the service the shell hosts under its name");
}

TEST(WindowCommandsAfterExit, AnswerThatTheLoopIsClosed) {
  auto shell = build_shell();
  ASSERT_NE(shell, nullptr);
  shell->main_thread().close();
  bridge::CommandGroup* window = groups_of[shell.get()].find("window");
  ASSERT_NE(window, nullptr);
  std::mutex lock;
  std::condition_variable ready;
  std::optional<bridge::CommandResponse> answer;
  bridge::Invoke invoke{"plugin:window|title",
                        "title",
                        "main",
                        "main",
                        json::object(),
                        {},
                        {},
                        bridge::Resolver([&](bridge::CommandResponse r) {
                          std::lock_guard guard(lock);
                          answer = std::move(r);
                          ready.notify_all();
                        })};
  ASSERT_TRUE(window->handle_command(invoke));
  std::unique_lock wait(lock);
  ASSERT_TRUE(ready.wait_for(wait, std::chrono::seconds(10), [&] { return answer.has_value(); }));
  auto* failure = std::get_if<bridge::FailureAnswer>(&*answer);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->value, "the event loop has been closed");
}

}  // namespace
}  // namespace quizora

// GoogleTest must read its flags first, since the check for listing depends on them. It takes
// ownership of the environment passed to it, so nothing here deletes that object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as CTest does at build time) needs no desktop.
  if (!::testing::GTEST_FLAG(list_tests)) ::testing::AddGlobalTestEnvironment(new quizora::Desktop);
  return RUN_ALL_TESTS();
}
