// The side-button handling of a web view: presses and releases of buttons 8 and 9 are taken
// from the engine and handed to the page as DOM mouse events.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gobject.h"
#include "platform/log.h"
#include "shell/shell.h"
#include "shell/side_buttons.h"

namespace quizora::shell {
namespace {

constexpr const char* kLogFile = "src/shell/side_buttons";

constexpr const char* kHandlingKey = "quizora-side-buttons";

struct SideButtonHandling {
  SideButtonTracker tracker;
  int click_count = 1;  // of the last press, for its release
};

ButtonInput input_of(GtkWidget* widget, const GdkEventButton& event, int click_count) {
  ButtonInput input;
  input.press = event.type != GDK_BUTTON_RELEASE;
  input.button = event.button;
  input.click_count = click_count;
  // The pointer relative to the web view, whichever window the event came through, in CSS
  // pixels of the page's zoom.
  int origin_x = 0, origin_y = 0;
  if (GdkWindow* window = gtk_widget_get_window(widget)) {
    gdk_window_get_origin(window, &origin_x, &origin_y);
  }
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    origin_x += allocation.x;
    origin_y += allocation.y;
  }
  double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  if (!(zoom > 0)) zoom = 1;
  input.x = (event.x_root - origin_x) / zoom;
  input.y = (event.y_root - origin_y) / zoom;
  input.screen_x = event.x_root;
  input.screen_y = event.y_root;
  guint state = event.state;
  input.primary_held = state & GDK_BUTTON1_MASK;
  input.middle_held = state & GDK_BUTTON2_MASK;
  input.secondary_held = state & GDK_BUTTON3_MASK;
  input.ctrl = state & GDK_CONTROL_MASK;
  input.shift = state & GDK_SHIFT_MASK;
  input.alt = state & GDK_MOD1_MASK;
  input.meta = state & (GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK);
  return input;
}

void evaluated(GObject* source, GAsyncResult* result, gpointer) {
  platform::GUnique<GError> error;
  auto value = platform::GRef<JSCValue>::adopt(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
  if (error) {
    QZ_WARN(platform::kProgramTarget, kLogFile,
            std::string("side button script: ") + message_of(error));
  }
}

gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer user) {
  return platform::run_reporting_or<gboolean>(
      kLogFile, "a side button event", TRUE, [&]() -> gboolean {
        if (!is_side_button(event->button)) return FALSE;  // the engine's
        auto* handling = static_cast<SideButtonHandling*>(user);
        switch (event->type) {
          case GDK_BUTTON_PRESS:
            handling->click_count = 1;
            break;
          case GDK_2BUTTON_PRESS:
          case GDK_3BUTTON_PRESS:
            // GTK adds these after the plain press of a double or triple click: the press has been
            // dispatched already; its release carries the count.
            handling->click_count = event->type == GDK_2BUTTON_PRESS ? 2 : 3;
            return TRUE;
          case GDK_BUTTON_RELEASE:
            break;
          default:
            return TRUE;
        }
        auto fields =
            side_button_event(handling->tracker, input_of(widget, *event, handling->click_count));
        if (fields) {
          std::string script = side_button_script(*fields);
          webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), script.c_str(), -1, nullptr,
                                              nullptr, nullptr, evaluated, nullptr);
        }
        return TRUE;  // consumed: the engine does not act on side buttons itself
      });
}

}  // namespace

void install_side_buttons(Shell&, WebView& view) {
  GtkWidget* widget = GTK_WIDGET(view.view);
  auto* handling = new SideButtonHandling;
  g_object_set_data_full(G_OBJECT(widget), kHandlingKey, handling,
                         [](gpointer p) { delete static_cast<SideButtonHandling*>(p); });
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_button), handling);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(on_button), handling);
}

}  // namespace quizora::shell
