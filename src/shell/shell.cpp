#include "shell/shell.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>

#include "platform/log.h"
#include "shell/labels.h"
#include "shell/script_batch.h"

namespace quizora::shell {

const settings::AppSettings& ShellHandle::settings() const { return shell_->settings(); }
MainThread& ShellHandle::main_thread() const { return shell_->main_thread(); }
const LaunchEnvironment& ShellHandle::launch() const { return shell_->launch(); }

void ShellHandle::emit(const std::string& event, const nlohmann::json& payload) const {
  if (EventSink* sink = shell_->event_sink()) sink->emit(event, payload);
}

Result<void> ShellHandle::with_window(std::string label, std::function<void(Window*)> fn) const {
  Shell* shell = shell_;
  auto run = [shell, label = std::move(label), fn = std::move(fn)] { fn(shell->window(label)); };
  return shell->main_thread().run_or_post(std::move(run), MainThread::OnceClosed::Fail);
}

namespace {
void add_replacing(std::vector<std::unique_ptr<Service>>& list, std::unique_ptr<Service> service) {
  std::erase_if(list, [&](const auto& s) { return s->name() == service->name(); });
  list.push_back(std::move(service));
}
}  // namespace

ShellBuilder& ShellBuilder::add_service(std::unique_ptr<Service> service) {
  add_replacing(services_, std::move(service));
  return *this;
}

ShellBuilder& ShellBuilder::add_core_service(std::unique_ptr<Service> service) {
  add_replacing(core_services_, std::move(service));
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::event_sink(EventSink* sink) {
  event_sink_ = sink;
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(settings::AppSettings settings,
                                                   LaunchEnvironment launch) {
  std::unique_ptr<Shell> shell(new Shell(*this, std::move(settings), std::move(launch)));
  if (auto gtk = shell->init_window_system(); !gtk) return std::unexpected(gtk.error());

  // The core services first, then the others, each in list order; the list itself keeps the
  // others ahead of the core services.
  auto init = [&](Service& service) -> Result<void> {
    auto done = service.initialise(shell->handle(),
                                   shell->settings_.plugin_config(std::string(service.name())));
    if (!done) {
      return fail("error while running kite application: failed to initialize plugin `" +
                  std::string(service.name()) + "`: " + done.error().message);
    }
    return {};
  };
  for (auto& service : core_services_) {
    shell->services_.push_back(std::move(service));
    if (auto done = init(*shell->services_.back()); !done) return std::unexpected(done.error());
  }
  std::size_t first = 0;
  for (auto& service : services_) {
    shell->services_.insert(shell->services_.begin() + first++, std::move(service));
    if (auto done = init(*shell->services_[first - 1]); !done) {
      return std::unexpected(done.error());
    }
  }
  return shell;
}

Shell::Shell(ShellBuilder& builder, settings::AppSettings settings, LaunchEnvironment launch)
    : settings_(std::move(settings)),
      launch_(std::move(launch)),
      setup_(std::move(builder.setup_)),
      main_thread_(flush_queued_scripts),
      event_sink_(builder.event_sink_) {
  main_thread_.bind_current_thread();
}

Shell::~Shell() {
  for (guint source : signal_sources_) g_source_remove(source);
  if (theme_subscription_) {
    g_dbus_connection_signal_unsubscribe(theme_bus_.get(), theme_subscription_);
  }
}

namespace {
constexpr const char* kLogFile = "src/shell/shell";

// The web views with queued scripts waiting, in the order their first one was queued. Main
// thread only.
std::vector<WebView*> waiting_views;

// The source that flushes them should the loop turn without `Shell::run` (a nested loop): ready
// whenever a view waits. Made with the first script and kept, so that an answer costs no
// source of its own.
gboolean flush_ready(GSource*) { return !waiting_views.empty(); }
GSourceFuncs flush_source_funcs = {
    +[](GSource* source, gint* timeout) {
      *timeout = -1;
      return flush_ready(source);
    },
    flush_ready,
    +[](GSource*, GSourceFunc, gpointer) -> gboolean {
      (void)platform::run_reporting(kLogFile, "flushing the queued scripts", flush_queued_scripts);
      return G_SOURCE_CONTINUE;
    },
    nullptr,
    nullptr,
    nullptr};

void flush(WebView& view) {
  std::string text = batch_script(std::exchange(view.pending_scripts, {}));
  webkit_web_view_evaluate_javascript(view.view, text.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}
}  // namespace

WebView::~WebView() {
  if (!pending_scripts.empty()) std::erase(waiting_views, this);
}

void queue_script(WebView& view, QueuedScript script) {
  assert_main_thread("queue_script");
  view.pending_scripts.push_back(std::move(script));
  if (view.pending_scripts.size() > 1) return;
  waiting_views.push_back(&view);
  static GSource* const flush_source = [] {
    GSource* source = g_source_new(&flush_source_funcs, sizeof(GSource));
    g_source_set_static_name(source, "quizora queued scripts");
    g_source_attach(source, nullptr);
    return source;
  }();
  (void)flush_source;
}

void flush_queued_scripts() {
  assert_main_thread("flush_queued_scripts");
  std::vector<WebView*> views;
  views.swap(waiting_views);
  for (WebView* view : views) flush(*view);
}

void Shell::add_scheme(std::string scheme, SchemeHandler handler) {
  for (auto& [name, existing] : schemes_) {
    if (name == scheme) {
      existing = std::move(handler);
      return;
    }
  }
  schemes_.emplace_back(std::move(scheme), std::move(handler));
}

void Shell::set_message_handler(std::string name, MessageHandler handler) {
  message_handler_name_ = std::move(name);
  message_handler_ = std::move(handler);
}

void Shell::set_document_scripts(PageScriptSource before, PageScriptSource after) {
  scripts_before_ = std::move(before);
  scripts_after_ = std::move(after);
}

Result<void> Shell::init_window_system() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("Failed to initialize gtk backend!");
  // The desktop finds the launcher entry of an X11 window by the class of its WM_CLASS: the
  // identifier the entry is named after (and gives as StartupWMClass). Starting GTK sets the
  // class from the program name; every window made from now on takes this one. The program
  // name itself stays the executable's, as the accessibility tree and untitled windows show it.
  gdk_set_program_class(settings_.identifier.c_str());
  const char* id = settings_.app.gtk_application_id ? settings_.identifier.c_str() : nullptr;
  app_ = gtk_application_new(id, G_APPLICATION_DEFAULT_FLAGS);
  platform::GUnique<GError> error;
  if (!g_application_register(G_APPLICATION(app_), nullptr, out(error))) {
    return fail(std::string("error while running kite application: ") +
                message_of(error, "cannot register the application"));
  }
  // "activate" only tells the loop that it runs; it opens nothing itself.
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* shell = static_cast<Shell*>(data);
                     (void)platform::run_reporting(kLogFile, "the activate signal", [shell] {
                       (void)shell->main_thread_.post([shell] { shell->on_ready(); });
                     });
                   }),
                   this);
  return {};
}

void Shell::on_ready() {
  for (const auto& record : settings_.app.windows) {
    if (!record.create) continue;
    if (auto created = create_window(record); !created) {
      std::fprintf(stderr, "Failed to setup app: %s\n", created.error().message.c_str());
      std::exit(101);
    }
  }
  if (auto done = setup_(handle()); !done) {
    std::fprintf(stderr, "Failed to setup app: %s\n", done.error().message.c_str());
    std::exit(101);
  }
  for (auto& s : services_) s->loop_event(LoopEvent::Ready);
}

int Shell::run() {
  // A session logout (SIGTERM), an interrupt or a hang-up closes the windows as the user would.
  // Installed before the loop first turns, so that none of them takes its default action while
  // it runs, and kept to the end of the process, so that another one during the exit path is
  // caught and goes no further.
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(signum, on_exit_signal, this));
  }
  g_application_activate(G_APPLICATION(app_));
  // The main thread's queue runs as a source of the loop (and so in nested loops as well); what
  // the rest of a turn left for the web views is evaluated at its end.
  while (!exit_requested_) {
    gtk_main_iteration_do(TRUE);
    flush_queued_scripts();
  }
  for (auto& s : services_) s->loop_event(LoopEvent::Exit);
  // The workers finish what they have and are joined before the process exits (static
  // destruction must not meet a running job); what they post on the way (answers that finish
  // the engine's requests, releases of its objects) still runs here, on the main thread.
  workers_.close(kLoopClosed);
  main_thread_.drain();
  flush_queued_scripts();  // what the exit handlers and the last jobs posted
  main_thread_.close();
  return exit_code_;
}

gboolean Shell::on_exit_signal(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Queued, so that it comes after `on_ready` when the signal came before the windows did.
  (void)platform::run_reporting(kLogFile, "the exit signal", [shell] {
    (void)shell->main_thread_.post([shell] { shell->close_for_exit_signal(); });
  });
  return G_SOURCE_CONTINUE;
}

void Shell::close_for_exit_signal() {
  if (exit_requested_) return;  // an earlier signal, or a quit, got there first
  if (windows_.empty()) {
    request_exit(0);
    return;
  }
  // Each as the close button would, with no page listener to hold it back; the last one to go
  // ends the loop. By label: a service's hook may take another window with it.
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  for (const std::string& label : labels) {
    Window* window = this->window(label);
    if (!window || window->destroyed) continue;
    for (auto& s : services_) s->window_event(*window, WindowEvent::CloseRequested);
    destroy_window(*window);
  }
}

void Shell::request_exit(int code) {
  for (auto& s : services_) s->loop_event(LoopEvent::ExitRequested);
  exit_code_ = code;
  exit_requested_ = true;
  g_main_context_wakeup(nullptr);
}

Window* Shell::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> Shell::windows() const {
  std::vector<Window*> all;
  for (const auto& [label, w] : windows_) all.push_back(w.get());
  return all;
}

WebView* Shell::webview(std::string_view label) const {
  for (const auto& [_, w] : windows_) {
    for (const auto& v : w->webviews) {
      if (v->label == label) return v.get();
    }
  }
  return nullptr;
}

WebView* Shell::webview_of(WebKitWebView* view) const {
  for (const auto& [_, w] : windows_) {
    for (const auto& v : w->webviews) {
      if (v->view == view) return v.get();
    }
  }
  return nullptr;
}

void Shell::emit_window_event(Window& window, WindowEvent kind, const nlohmann::json& payload) {
  for (auto& s : services_) s->window_event(window, kind);
  if (event_sink_) event_sink_->emit_window_event(window.label, kind, payload);
}

void Shell::request_close(Window& window) {
  assert_main_thread("Shell::request_close");
  for (auto& s : services_) s->window_event(window, WindowEvent::CloseRequested);
  if (event_sink_ && event_sink_->page_listens(window.label, WindowEvent::CloseRequested)) {
    event_sink_->emit_window_event(window.label, WindowEvent::CloseRequested, nullptr);
    return;
  }
  destroy_window(window);
}

void Shell::destroy_window(Window& window) {
  assert_main_thread("Shell::destroy_window");
  if (window.destroyed) return;
  gtk_widget_destroy(GTK_WIDGET(window.gtk));
}

void Shell::focus_window(Window& window) {
  assert_main_thread("Shell::focus_window");
  if (window.minimize_asked) restore_window(window);
  if (window.minimized || !gtk_widget_get_visible(GTK_WIDGET(window.gtk))) return;
  gtk_window_present(window.gtk);
}

void Shell::close_webview(WebView& view) {
  assert_main_thread("Shell::close_webview");
  for (auto& s : services_) s->webview_closed(view);
  for (auto& [_, entry] : contexts_) entry.labels.erase(view.label);
  GtkWidget* widget = GTK_WIDGET(view.view);
  std::erase_if(view.window->webviews, [&](const auto& owned) { return owned.get() == &view; });
  gtk_widget_destroy(widget);
}

Result<WebView*> Shell::add_webview(Window& window, const settings::WindowRecord& record) {
  assert_main_thread("Shell::add_webview");
  if (auto valid = validate_label(record.label); !valid) return std::unexpected(valid.error());
  if (webview(record.label)) return fail(webview_exists_error(record.label));
  if (auto made = create_webview(window, record); !made) return std::unexpected(made.error());
  return window.webviews.back().get();
}

}  // namespace quizora::shell
