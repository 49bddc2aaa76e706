// The loads the client starts in its web views, and the view a window of its own shows when
// such a load fails: one sentence and a Retry button, native widgets beside the web view in
// the window's box. Nothing there is a page: no script runs in it, the bridge cannot reach it,
// and the web view's history never holds it (the engine's own error page is not loaded).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <utility>

#include "platform/gobject.h"
#include "platform/log.h"
#include "shell/load_failure.h"
#include "shell/shell.h"

namespace quizora::shell {
namespace {

constexpr const char* kLogFile = "src/shell/load_failure_gtk";
constexpr const char* kGuardKey = "quizora-load-guard";
constexpr const char* kViewName = "quizora-load-failure";

// When a web process dies (killed, out of memory, an engine crash) the view shows nothing until
// it loads again: the address is loaded again, but only a few times a minute, so that a page
// that brings its process down at once cannot keep us reloading.
constexpr std::size_t kReloadsPerMinute = 3;

using Clock = std::chrono::steady_clock;

struct LoadGuard {
  WebKitWebView* view = nullptr;
  std::string address;
  bool shows_failures = false;
  std::string product;
  std::deque<Clock::time_point> reloads;  // after the web process ended, this last minute
  // A load the client started has not been committed yet: its failure is ours to show.
  bool ours = false;
  std::optional<LoadFailure> shown;
  unsigned failures = 0;  // in a row; they set the next delay
  guint timer = 0;
  // The failure view, made the first time it is needed; the label and button are its children.
  platform::GRef<GtkWidget> state;
  GtkWidget* sentence = nullptr;
  GtkWidget* retry = nullptr;
  bool view_was_visible = true;
  platform::SignalConnection network;

  ~LoadGuard() {
    if (timer) g_source_remove(timer);
  }

  // Forgets the reloads older than a minute; whether the rest reach the limit.
  bool reloads_used_up() {
    const auto now = Clock::now();
    while (!reloads.empty() && now - reloads.front() >= std::chrono::minutes(1)) {
      reloads.pop_front();
    }
    return reloads.size() >= kReloadsPerMinute;
  }
};

LoadGuard* guard_of(WebKitWebView* view) {
  return static_cast<LoadGuard*>(g_object_get_data(G_OBJECT(view), kGuardKey));
}

void load(LoadGuard& g) {
  if (g.timer) {
    g_source_remove(g.timer);
    g.timer = 0;
  }
  g.ours = true;
  // The address shown already (before its web process ended) is reloaded in place, so that
  // history does not gain a copy of it.
  WebKitBackForwardListItem* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(g.view));
  if (current && g.address == webkit_back_forward_list_item_get_uri(current)) {
    webkit_web_view_reload(g.view);
  } else {
    webkit_web_view_load_uri(g.view, g.address.c_str());
  }
}

void retry(LoadGuard& g) {
  if (g.shown) load(g);
}

// Once per screen: the failure view's style sheet, for widgets of that name only.
void add_style(GtkWidget* widget) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (g_object_get_data(G_OBJECT(screen), kViewName)) return;
  auto css = platform::GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  std::string sheet = failure_css(kViewName, kFailurePalette);
  gtk_css_provider_load_from_data(css.get(), sheet.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data(G_OBJECT(screen), kViewName, GINT_TO_POINTER(1));
}

void make_state(LoadGuard& g) {
  GtkWidget* state = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g.state = platform::GRef<GtkWidget>::adopt(state);
  gtk_widget_set_name(state, kViewName);
  gtk_widget_set_no_show_all(state, TRUE);  // a show-all of the window leaves it as it is
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 24);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(column, TRUE);
  gtk_widget_set_margin_start(column, 32);
  gtk_widget_set_margin_end(column, 32);
  gtk_box_pack_start(GTK_BOX(state), column, TRUE, TRUE, 0);

  g.sentence = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(g.sentence), TRUE);
  gtk_label_set_justify(GTK_LABEL(g.sentence), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(g.sentence), 48);
  gtk_box_pack_start(GTK_BOX(column), g.sentence, FALSE, FALSE, 0);

  g.retry = gtk_button_new_with_mnemonic("_Retry");
  gtk_widget_set_halign(g.retry, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(column), g.retry, FALSE, FALSE, 0);
  g_signal_connect(g.retry, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     (void)platform::run_reporting(kLogFile, "the Retry button", [data] {
                       retry(*static_cast<LoadGuard*>(data));
                     });
                   }),
                   &g);
  // A screen reader that comes to the button reads what happened with it.
  AtkObject* label_accessible = gtk_widget_get_accessible(g.sentence);
  AtkObject* button_accessible = gtk_widget_get_accessible(g.retry);
  atk_object_add_relationship(button_accessible, ATK_RELATION_DESCRIBED_BY, label_accessible);
  atk_object_add_relationship(label_accessible, ATK_RELATION_DESCRIPTION_FOR, button_accessible);
  gtk_widget_show_all(column);
  add_style(state);
}

// The window shows `failure` in place of the web view, and tries again after the delay the
// failures so far give.
void show_failure(LoadGuard& g, LoadFailure failure) {
  g.ours = false;
  ++g.failures;
  GtkWidget* view = GTK_WIDGET(g.view);
  GtkWidget* box = gtk_widget_get_parent(view);
  if (!GTK_IS_BOX(box)) return;
  if (!g.state) make_state(g);
  GtkWidget* state = g.state.get();
  // The web view may have moved to another window since.
  if (GtkWidget* old = gtk_widget_get_parent(state); old != box) {
    if (old) gtk_container_remove(GTK_CONTAINER(old), state);
    gtk_box_pack_start(GTK_BOX(box), state, TRUE, TRUE, 0);
  }
  std::string text = failure_sentence(failure, g.product);
  gtk_label_set_text(GTK_LABEL(g.sentence), text.c_str());
  atk_object_set_description(gtk_widget_get_accessible(g.retry), text.c_str());
  if (!g.shown) {
    g.view_was_visible = gtk_widget_get_visible(view);
    bool had_focus = gtk_widget_is_focus(view);
    gtk_widget_hide(view);
    gtk_widget_show(state);
    if (had_focus || !gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(box)))) {
      gtk_widget_grab_focus(g.retry);
    }
  }
  g.shown = failure;

  if (g.timer) g_source_remove(g.timer);
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(retry_delay(g.failures));
  g.timer = g_timeout_add(
      guint(delay.count()),
      +[](gpointer data) -> gboolean {
        auto* guard = static_cast<LoadGuard*>(data);
        guard->timer = 0;
        (void)platform::run_reporting(kLogFile, "a retry of the page", [guard] { retry(*guard); });
        return G_SOURCE_REMOVE;
      },
      &g);
}

// A page came: the web view has the window again.
void hide_failure(LoadGuard& g) {
  if (g.timer) {
    g_source_remove(g.timer);
    g.timer = 0;
  }
  if (!g.shown) return;
  g.shown.reset();
  GtkWidget* view = GTK_WIDGET(g.view);
  bool had_focus = gtk_widget_is_focus(g.retry);
  if (g.view_was_visible) gtk_widget_show(view);
  gtk_widget_hide(g.state.get());
  if (had_focus) gtk_widget_grab_focus(view);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  (void)platform::run_reporting(kLogFile, "a load change", [&] {
    LoadGuard* g = guard_of(view);
    if (!g || event != WEBKIT_LOAD_COMMITTED) return;
    g->ours = false;
    // A page that keeps bringing its process down is not a success yet.
    if (!g->reloads_used_up()) g->failures = 0;
    hide_failure(*g);
  });
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error,
                        gpointer) {
  return platform::run_reporting_or<gboolean>(kLogFile, "a failed load", FALSE, [&]() -> gboolean {
    LoadGuard* g = guard_of(view);
    if (!g || !g->ours || !g->shows_failures || !error) return FALSE;
    auto failure = classify_load_error(g_quark_to_string(error->domain), error->code);
    if (!failure) return FALSE;
    QZ_WARN(platform::kProgramTarget, kLogFile,
            std::string("Unable to load ") + (uri ? uri : "") + ": " + error->message);
    show_failure(*g, *failure);
    return TRUE;  // no error page of the engine's
  });
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, const char* uri, GTlsCertificate*,
                                        GTlsCertificateFlags flags, gpointer) {
  return platform::run_reporting_or<gboolean>(
      kLogFile, "a certificate error", FALSE, [&]() -> gboolean {
        LoadGuard* g = guard_of(view);
        if (!g || !g->ours || !g->shows_failures) return FALSE;
        QZ_WARN(platform::kProgramTarget, kLogFile,
                std::string("Unable to load ") + (uri ? uri : "") +
                    ": the certificate is not trusted (flags " + std::to_string(unsigned(flags)) +
                    ")");
        show_failure(*g, LoadFailure::Insecure);
        return TRUE;  // the load stays failed: no exception for the certificate
      });
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  (void)platform::run_reporting(kLogFile, "the end of a web process", [&] {
    LoadGuard* g = guard_of(view);
    if (!g || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (!g->reloads_used_up()) {
      g->reloads.push_back(Clock::now());
      load(*g);
      return;
    }
    if (g->shows_failures) show_failure(*g, LoadFailure::Stopped);
  });
}

}  // namespace

void guard_loads(WebView& wv, std::string address, bool shows_failures, std::string product) {
  auto* g = new LoadGuard;
  g->view = wv.view;
  g->address = std::move(address);
  g->shows_failures = shows_failures;
  g->product = std::move(product);
  g_object_set_data_full(
      G_OBJECT(wv.view), kGuardKey, g, +[](gpointer p) { delete static_cast<LoadGuard*>(p); });
  g_signal_connect(wv.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(wv.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(wv.view, "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), nullptr);
  g_signal_connect(wv.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   nullptr);
  // The failure view and the tries go with the web view, also when its window stays.
  g_signal_connect(wv.view, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer) {
                     LoadGuard* g = guard_of(WEBKIT_WEB_VIEW(view));
                     if (!g) return;
                     if (g->timer) g_source_remove(std::exchange(g->timer, 0));
                     g->network.disconnect();
                     g->shown.reset();
                     // A box that is being destroyed destroys the failure view itself, and
                     // must not lose a child while it goes through them.
                     GtkWidget* box = g->state ? gtk_widget_get_parent(g->state.get()) : nullptr;
                     if (g->state && !(box && gtk_widget_in_destruction(box))) {
                       gtk_widget_destroy(g->state.get());
                     }
                     g->state.reset();
                   }),
                   nullptr);
  if (shows_failures) {
    // The network is back: what failed is tried again at once.
    g->network = platform::SignalConnection::connect<void(GNetworkMonitor*, gboolean)>(
        g_network_monitor_get_default(), "network-changed",
        [g](GNetworkMonitor*, gboolean available) {
          (void)platform::run_reporting(kLogFile, "a network change", [&] {
            if (available) retry(*g);
          });
        });
  }
  load(*g);
}

void retry_failed_loads(Window& window) {
  for (auto& wv : window.webviews) {
    if (LoadGuard* g = guard_of(wv->view)) retry(*g);
  }
}

}  // namespace quizora::shell
