#pragma once

// The shell: the settings, the ordered services, the main loop and every window, web view and
// web context. GTK and WebKit objects are touched on the main thread only; other threads post
// work through `MainThread`.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/gobject.h"
#include "platform/worker_pool.h"
#include "settings/settings.h"
#include "shell/handle.h"
#include "shell/launch.h"
#include "shell/main_thread.h"
#include "shell/script_batch.h"
#include "shell/service.h"

namespace quizora::shell {

class Shell;

struct WebView {
  std::string label;
  WebKitWebView* view = nullptr;
  struct Window* window = nullptr;
  std::string data_directory;  // "" when none
  // The scripts waiting for this view's flush, in queuing order. See `queue_script`.
  std::vector<QueuedScript> pending_scripts;

  WebView() = default;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;
  ~WebView();  // drops the pending scripts
};

// Main thread. Evaluates `script` in `view`, after every one queued for the view before it. What
// the handling of one page message queues is evaluated once that message has been handled; what
// the rest of a turn of the main loop queues (the tasks of other threads, engine signals) at the
// end of that turn: no timer, no waiting for other work. A script alone is evaluated as it is;
// several for one view in one evaluation (`batch_script`), in order, each unaffected by an
// exception in another. A web view that goes drops what it has waiting. Only for whole programs
// and calls that the caller's own builders made: any other script (the page's, say) keeps an
// evaluation of its own. A script that is one call of a page function is queued as a
// `ScriptCall`, which a batch runs for less.
void queue_script(WebView& view, QueuedScript script);
// Main thread. Evaluates what every web view has waiting. Called after each page message, after
// each run of the main thread's queue and at the end of each turn of `Shell::run`; a source of
// its own calls it should the loop turn without `Shell::run`.
void flush_queued_scripts();

struct Window {
  std::string label;
  GtkWindow* gtk = nullptr;
  GtkWidget* box = nullptr;
  std::vector<std::unique_ptr<WebView>> webviews;
  bool minimized = false;  // as the window system reports it
  // Wayland reports no minimised state, and only a new map brings such a window back: set by a
  // minimise asked through `minimize_window`, cleared by the next map.
  bool minimize_asked = false;
  bool destroyed = false;
  // Last reported geometry, physical pixels, so that only changes become events.
  std::optional<std::pair<int, int>> position, size;
  // The size limits of the window's content (title bar and shadow not included), logical
  // pixels, and the decoration GTK drew around the content when they were last given to it.
  std::optional<std::pair<double, double>> min_size, max_size;
  std::pair<int, int> limits_decoration{0, 0};
  // The background given by `set_window_background`, over the record's.
  platform::GRef<GtkCssProvider> background;
};

// Main thread. Whether the window lives on a Wayland display.
bool on_wayland(const Window& window);
// Main thread. What GTK draws itself around the content: on Wayland its title bar and the
// invisible shadow around the frame (width, height, logical pixels); nothing on X11, where the
// window manager decorates. Zero until the window is mapped.
std::pair<int, int> client_decoration(const Window& window);
// Main thread. The height of the title bar GTK draws in the window, logical pixels; 0 when the
// window manager draws it or there is none.
int client_title_bar_height(const Window& window);
// Main thread. Sets the size limits of the window's content (absent: none). GTK applies limits
// to its whole surface, which on Wayland holds the title bar and shadow too: these are added
// as they are measured.
void set_size_limits(Window& window, std::optional<std::pair<double, double>> min,
                     std::optional<std::pair<double, double>> max);
// Main thread. Sets the window's icon from straight-alpha RGBA rows from the top, 4 bytes a
// pixel. An image without pixels takes the icon away; data of another length leaves it.
void set_window_icon(Window& window, std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height);
// Main thread. Paints the window's background in `colour`, over the one its record gives;
// absent takes this colour away again.
void set_window_background(Window& window, const std::optional<GdkRGBA>& colour);
// Main thread. Minimises the window; on Wayland it remembers the request (`minimize_asked`).
void minimize_window(Window& window);
// Main thread. Brings a minimised window back: GTK's deiconify, and on Wayland, where that does
// nothing, a window minimised by `minimize_window` is hidden and shown again.
void restore_window(Window& window);

// A press of a pointer button on one of a window's web views, as GDK reported it: what a move or
// resize the window manager runs has to start from.
struct ButtonPress {
  guint button = 0;
  int x_root = 0, y_root = 0;  // logical pixels on the screen
  guint32 time = 0;
};

// Main thread. Keeps the last press the web view's widget sees on its window, until the button
// comes up again.
void track_presses(WebView& view);
// Main thread. The press a drag of `window` starts from: the event being dispatched when it is a
// press, else the last press its web views saw while that button is still held. A press handed
// out is used up: the window manager takes the pointer for the drag and the release goes to it.
std::optional<ButtonPress> take_held_press(Window& window);

// Answers a request to a scheme the shell's caller added (`Shell::add_scheme`). The request
// stays referenced until the handler finishes it.
using SchemeHandler = std::function<void(WebView&, WebKitURISchemeRequest*)>;
// Receives a script message posted to the message handler of the isolated script world.
using MessageHandler = std::function<void(WebView&, std::string_view message)>;
// Page scripts for a new web view, made from the view and the window record it is made from.
using PageScriptSource =
    std::function<std::vector<PageScript>(const WebView&, const settings::WindowRecord&)>;

class ShellBuilder {
 public:
  // A service whose name is already in the list replaces it and moves to the end.
  ShellBuilder& add_service(std::unique_ptr<Service> service);
  // The services the others stand on: listed after the others, but initialised as soon as the
  // shell exists, before them.
  ShellBuilder& add_core_service(std::unique_ptr<Service> service);
  ShellBuilder& setup(SetupHook hook);
  // Where the shell's events go (none: they go nowhere).
  ShellBuilder& event_sink(EventSink* sink);

  // Builds the shell. The error is the whole line start-up prints.
  Result<std::unique_ptr<Shell>> build(settings::AppSettings settings, LaunchEnvironment launch);

 private:
  friend class Shell;
  std::vector<std::unique_ptr<Service>> services_;
  std::vector<std::unique_ptr<Service>> core_services_;
  SetupHook setup_ = [](ShellHandle) -> Result<void> { return {}; };
  EventSink* event_sink_ = nullptr;
};

class Shell {
 public:
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  ShellHandle handle() { return ShellHandle(this); }
  const settings::AppSettings& settings() const { return settings_; }
  MainThread& main_thread() { return main_thread_; }
  const LaunchEnvironment& launch() const { return launch_; }
  GtkApplication* application() const { return app_; }

  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }

  // Hooks for the shell's caller, set before the first window is made.
  //
  // A scheme every web context registers, as secure; its requests go to `handler`, or are
  // answered "not found" when it has none.
  void add_scheme(std::string scheme, SchemeHandler handler = {});
  // The handler of the script messages posted to `name` in the isolated script world
  // (`PageScript::World::Isolated`); without one, no such handler exists in the pages.
  void set_message_handler(std::string name, MessageHandler handler);
  // Scripts each new web view runs at document start: `before` ahead of the services' own,
  // `after` behind them.
  void set_document_scripts(PageScriptSource before, PageScriptSource after);
  // The address of the application's own pages (window records of the kind `App`): `base`,
  // then the record's path.
  void set_app_page_base(std::string base) { app_page_base_ = std::move(base); }
  platform::WorkerPool& workers() { return workers_; }
  EventSink* event_sink() const { return event_sink_; }

  // Main thread: windows and web views.
  Result<Window*> create_window(const settings::WindowRecord& record);
  Window* window(std::string_view label) const;
  std::vector<Window*> windows() const;
  WebView* webview(std::string_view label) const;
  WebView* webview_of(WebKitWebView* view) const;
  // The close request of the window manager, also used by the close command.
  void request_close(Window& window);
  void destroy_window(Window& window);
  // Brings a window to the front; focus does nothing while it is minimised or hidden. On
  // Wayland a window minimised through `minimize_window` is restored first: the window system
  // says nothing of the minimise there, and only the program can undo it.
  void focus_window(Window& window);
  // Adds a web view made from `record` to an existing window; its label must be free.
  Result<WebView*> add_webview(Window& window, const settings::WindowRecord& record);
  // Tells the services, forgets the web view and destroys its widget.
  void close_webview(WebView& view);
  // Whether the desktop asks for a dark theme (as last read from its settings portal).
  bool desktop_prefers_dark() const { return prefer_dark_; }

  // Runs the main loop until the exit path; returns the exit code.
  int run();
  void request_exit(int code = 0);

 private:
  friend class ShellBuilder;
  explicit Shell(ShellBuilder& builder, settings::AppSettings settings, LaunchEnvironment launch);

  struct ContextEntry {
    WebKitWebContext* context = nullptr;
    std::set<std::string> labels;
    std::set<std::string> schemes;
  };

  Result<void> init_window_system();
  Result<void> create_webview(Window& window, const settings::WindowRecord& record);
  Result<WebKitWebContext*> web_context_for(const settings::WindowRecord& record,
                                            std::string& data_directory);
  Result<void> register_scheme(ContextEntry& entry, const std::string& scheme);
  void on_ready();
  void emit_window_event(Window& window, WindowEvent kind, const nlohmann::json& payload = nullptr);
  void watch_theme();
  void watch_portal_theme(platform::GRef<GDBusConnection> bus);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_webview_close(WebKitWebView* view, gpointer data);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data);
  static void on_window_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
  static void on_scale_factor(GObject* widget, GParamSpec*, gpointer data);
  static void on_map(GtkWidget* widget, gpointer data);
  static void on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data);
  static gboolean on_exit_signal(gpointer data);
  void close_for_exit_signal();

  settings::AppSettings settings_;
  LaunchEnvironment launch_;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  MainThread main_thread_;
  GtkApplication* app_ = nullptr;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::map<std::string, ContextEntry> contexts_;  // by browsing-data directory, "" for none
  std::vector<ContextEntry> ephemeral_contexts_;  // one per incognito web view
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;  // in the order added
  std::string message_handler_name_;
  MessageHandler message_handler_;
  PageScriptSource scripts_before_;
  PageScriptSource scripts_after_;
  std::string app_page_base_;
  platform::WorkerPool workers_;
  EventSink* event_sink_ = nullptr;
  bool theme_watched_ = false;
  platform::GRef<GDBusConnection> theme_bus_;
  guint theme_subscription_ = 0;
  bool prefer_dark_ = false;
  bool automation_used_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  std::vector<guint> signal_sources_;  // SIGTERM, SIGINT, SIGHUP, from `run` on
};

}  // namespace quizora::shell
