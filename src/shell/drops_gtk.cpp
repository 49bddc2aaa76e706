// The drop handling of a web view: GTK's drag-and-drop signals of the widget feed its drop
// tracker, and what the tracker reports goes to the page as events.

#include <gtk/gtk.h>

#include "platform/gobject.h"
#include "shell/drops.h"
#include "shell/shell.h"

namespace quizora::shell {
namespace {

constexpr const char* kLogFile = "src/shell/drops";

// The object-data key that ties the handling to its widget; leave_settled receives only the widget
// and finds its tracker again through this key.
constexpr const char* kHandlingKey = "quizora-drops";

// One per web view widget, which owns it through its object data. The shell pointer is borrowed.
struct DropHandling {
  Shell* shell;
  DropTracker tracker;
};

DropHandling* handling_of(GtkWidget* widget) {
  return static_cast<DropHandling*>(g_object_get_data(G_OBJECT(widget), kHandlingKey));
}

// Looks up the view and its window afresh for each report, because a deferred leave can arrive
// after either is gone; the report is then dropped, as it is while no event sink exists. The
// labels of all the window's web views are gathered because drop_address chooses the target by
// comparing them.
void raise(DropHandling& handling, GtkWidget* widget, const DropTracker::Report& report) {
  Shell& shell = *handling.shell;
  WebView* view = shell.webview_of(WEBKIT_WEB_VIEW(widget));
  EventSink* sink = shell.event_sink();
  if (!view || !view->window || !sink) return;
  std::vector<std::string> labels;
  for (const auto& v : view->window->webviews) labels.push_back(v->label);
  DropAddress address = drop_address(view->window->label, view->label, labels);
  sink->emit_drop_event(address.kind, address.label, report.event, report.payload);
}

// Widget coordinates (logical pixels) in physical pixels.
double physical(GtkWidget* widget, int value) {
  // With a scale factor of 2, a widget coordinate of 150 becomes 300.
  return static_cast<double>(value) * gtk_widget_get_scale_factor(widget);
}

bool is_uri_list(GtkSelectionData* data) {
  // gdk_atom_name returns a newly allocated string, so it is adopted here to be freed on return.
  auto name = platform::adopt_g(gdk_atom_name(gtk_selection_data_get_target(data)));
  return name && std::string_view(name.get()) == "text/uri-list";
}

void on_data_received(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                      guint, gpointer user) {
  (void)platform::run_reporting(kLogFile, "the drag-data-received signal", [&] {
    auto* handling = static_cast<DropHandling*>(user);
    if (!is_uri_list(data)) return;
    int length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    std::string_view text;
    // GTK gives a negative length when the data could not be fetched; cast to size_t that would
    // become enormous, so the text then stays empty, and the tracker is still told of the arrival.
    if (bytes && length > 0) text = {reinterpret_cast<const char*>(bytes), std::size_t(length)};
    raise(*handling, widget, handling->tracker.data_received(uri_list_paths(text)));
  });
}

gboolean on_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer user) {
  return platform::run_reporting_or<gboolean>(
      kLogFile, "the drag-motion signal", FALSE, [&]() -> gboolean {
        auto* handling = static_cast<DropHandling*>(user);
        if (auto report = handling->tracker.motion(physical(widget, x), physical(widget, y))) {
          raise(*handling, widget, *report);
        }
        return FALSE;  // the engine still follows the drag
      });
}

gboolean leave_settled(gpointer data) {
  return platform::run_reporting_or<gboolean>(
      kLogFile, "a drag leave", G_SOURCE_REMOVE, [&]() -> gboolean {
        // Takes over the reference on_leave released into the idle source. Returning
        // G_SOURCE_REMOVE matters for this too: a second run would give up a reference nobody
        // holds.
        auto widget = platform::GRef<GtkWidget>::adopt(static_cast<GtkWidget*>(data));
        if (DropHandling* handling = handling_of(widget.get())) {
          if (auto report = handling->tracker.leave_settled())
            raise(*handling, widget.get(), *report);
        }
        return G_SOURCE_REMOVE;
      });
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer user) {
  auto* handling = static_cast<DropHandling*>(user);
  // GTK reports a leave just before a drop; deciding later lets the drop cancel it.
  if (handling->tracker.leave()) {
    // The retained reference keeps the widget alive until the idle callback runs, even if the view
    // is closed in between.
    g_idle_add(leave_settled, platform::GRef<GtkWidget>::retain(widget).release());
  }
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer user) {
  return platform::run_reporting_or<gboolean>(
      kLogFile, "the drag-drop signal", FALSE, [&]() -> gboolean {
        auto* handling = static_cast<DropHandling*>(user);
        auto report = handling->tracker.drop(physical(widget, x), physical(widget, y));
        if (!report) return FALSE;  // not a file drop: the engine's
        // Success is TRUE, but the delete flag is FALSE, so the drag's source is not asked to
        // remove the files as if they had been moved.
        gtk_drag_finish(context, TRUE, FALSE, time);
        raise(*handling, widget, *report);
        return TRUE;  // the engine never sees the dropped files
      });
}

}  // namespace

void install_drop_handling(Shell& shell, WebView& view) {
  GtkWidget* widget = GTK_WIDGET(view.view);
  auto* handling = new DropHandling{&shell, {}};
  // The widget frees the handling when it is finalised, after its signal handlers are gone, so the
  // raw pointer they carry stays valid. Call this once per widget: setting the key again would
  // free the handling that the earlier handlers still use.
  g_object_set_data_full(G_OBJECT(widget), kHandlingKey, handling,
                         [](gpointer p) { delete static_cast<DropHandling*>(p); });
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data_received), handling);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), handling);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), handling);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), handling);
}

}  // namespace quizora::shell
