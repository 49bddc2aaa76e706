// The presses a window's web views see, kept on the GTK window until the button comes up, so that
// a move or resize the page asks for afterwards starts from the press that led to it.

#include <gtk/gtk.h>

#include <cmath>

#include "shell/shell.h"

namespace quizora::shell {
namespace {

constexpr const char* kPressKey = "quizora-held-press";

// The buttons whose state GDK reports in a modifier mask (GDK_BUTTON1_MASK to GDK_BUTTON5_MASK);
// only those can be seen to be still held.
bool has_state_mask(guint button) { return button >= 1 && button <= 5; }

ButtonPress press_of(const GdkEventButton& event) {
  return {event.button, int(std::lround(event.x_root)), int(std::lround(event.y_root)), event.time};
}

ButtonPress* kept_press(GtkWidget* widget, bool create) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_WINDOW(toplevel)) return nullptr;
  auto* kept = static_cast<ButtonPress*>(g_object_get_data(G_OBJECT(toplevel), kPressKey));
  if (!kept && create) {
    kept = new ButtonPress;
    g_object_set_data_full(G_OBJECT(toplevel), kPressKey, kept,
                           [](gpointer p) { delete static_cast<ButtonPress*>(p); });
  }
  return kept;
}

// Plain presses only: the double- and triple-press events GTK adds come after the press itself.
gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS && has_state_mask(event->button)) {
    if (ButtonPress* kept = kept_press(widget, true)) *kept = press_of(*event);
  }
  return FALSE;  // the engine and the other handlers still get it
}

gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer) {
  ButtonPress* kept = kept_press(widget, false);
  if (kept && kept->button == event->button) *kept = {};
  return FALSE;
}

bool button_held(GtkWindow* window, guint button) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk || !pointer) return false;
  GdkModifierType state{};
  gdk_device_get_state(pointer, gdk, nullptr, &state);
  return state & (GDK_BUTTON1_MASK << (button - 1));
}

}  // namespace

void track_presses(WebView& view) {
  GtkWidget* widget = GTK_WIDGET(view.view);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(on_release), nullptr);
}

std::optional<ButtonPress> take_held_press(Window& window) {
  if (GdkEvent* current = gtk_get_current_event()) {
    std::optional<ButtonPress> press;
    if (current->type == GDK_BUTTON_PRESS) press = press_of(current->button);
    gdk_event_free(current);
    if (press) return press;
  }
  ButtonPress* kept = kept_press(GTK_WIDGET(window.gtk), false);
  if (!kept || kept->button == 0) return std::nullopt;
  ButtonPress press = *kept;
  *kept = {};
  // A release the window never saw (the pointer grabbed elsewhere, the press ended outside it)
  // leaves a press behind that no longer holds.
  if (!button_held(window.gtk, press.button)) return std::nullopt;
  return press;
}

}  // namespace quizora::shell
