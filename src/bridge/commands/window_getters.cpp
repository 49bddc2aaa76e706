// The window group's getters: what the page reads of a window, its monitors, the pointer and the
// theme. Sizes and positions are answered in physical pixels.

#include "bridge/commands/window_commands.h"
#include "bridge/commands/window_ops.h"

namespace quizora::bridge::commands::window_group {

// A GdkWindow exists only once the widget is realized; before that, the position GTK holds for the
// window stands in for the client area's origin. The result is in logical pixels, so
// `inner_position` multiplies it by the scale, while `set_cursor_position` adds logical offsets to
// it as it is.
std::pair<int, int> inner_origin(shell::Window& w) {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gdk_of(w)) {
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    gtk_window_get_position(w.gtk, &x, &y);
  }
  return {x, y};
}

// The extents GDK reports take in the window manager's frame. Without a GdkWindow the rectangle is
// built from GTK's own position and size, with no decorations counted. `outer_size` scales the
// result (800x600 at scale 2 is answered as 1600x1200); `center` uses it unscaled.
GdkRectangle frame_of(shell::Window& w) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gdk_of(w)) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_position(w.gtk, &frame.x, &frame.y);
    gtk_window_get_size(w.gtk, &frame.width, &frame.height);
  }
  return frame;
}

namespace {

using S = shell::Shell;
using W = shell::Window;
using F = WindowFlags;

// An unrealized window has no GdkWindow, so it counts as being in no state and the answer is
// false.
bool has_state(W& w, GdkWindowState state) {
  GdkWindow* gdk = gdk_of(w);
  return gdk && (gdk_window_get_state(gdk) & state);
}

json get_all_windows(S& s, W&, F&) {
  json labels = json::array();
  for (W* w : s.windows()) {
    // A window marked destroyed can still be in the shell's list, and its label must not be
    // offered as a target.
    if (!w->destroyed) labels.push_back(w->label);
  }
  return labels;
}

json outer_size(W& w, F&) {
  if (shell::on_wayland(w)) {
    // The frame the user sees: the content and the title bar GTK draws above it, not the
    // invisible shadow around them that GTK's surface also holds.
    int width = 0, height = 0;
    gtk_window_get_size(w.gtk, &width, &height);
    // The title bar is added while the height is still logical, so one multiplication covers both
    // parts: 600 of content and 37 of title bar at scale 2 give 1274.
    height += shell::client_title_bar_height(w);
    return size_json(width * scale_of(w), height * scale_of(w));
  }
  GdkRectangle frame = frame_of(w);
  return size_json(frame.width * scale_of(w), frame.height * scale_of(w));
}

}  // namespace

std::span<const Command> getters() {
  // Built on the first call and kept until the program ends, so the span and the names in it stay
  // valid for the caller.
  static const Command table[] = {
      {"get_all_windows", no_args(get_all_windows)},
      {"scale_factor", no_args([](W& w, F&) { return double(scale_of(w)); })},
      {"inner_position", no_args([](W& w, F&) {
         auto [x, y] = inner_origin(w);
         return position_json(x * scale_of(w), y * scale_of(w));
       })},
      {"outer_position", no_args([](W& w, F&) {
         GdkRectangle frame = frame_of(w);
         return position_json(frame.x * scale_of(w), frame.y * scale_of(w));
       })},
      {"inner_size", no_args([](W& w, F&) {
         int width = 0, height = 0;
         gtk_window_get_size(w.gtk, &width, &height);
         return size_json(width * scale_of(w), height * scale_of(w));
       })},
      {"outer_size", no_args(outer_size)},
      {"is_fullscreen",
       no_args([](W& w, F&) { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); })},
      {"is_minimized", no_args([](W& w, F&) { return w.minimized; })},
      {"is_maximized", no_args([](W& w, F&) { return bool(gtk_window_is_maximized(w.gtk)); })},
      {"is_focused", no_args([](W& w, F&) { return bool(gtk_window_has_toplevel_focus(w.gtk)); })},
      {"is_decorated", no_args([](W& w, F&) { return bool(gtk_window_get_decorated(w.gtk)); })},
      {"is_resizable", no_args([](W& w, F&) { return bool(gtk_window_get_resizable(w.gtk)); })},
      {"is_maximizable", no_args([](W&, F& f) { return f.maximizable; })},
      {"is_minimizable", no_args([](W&, F& f) { return f.minimizable; })},
      {"is_closable", no_args([](W& w, F&) { return bool(gtk_window_get_deletable(w.gtk)); })},
      {"is_visible",
       no_args([](W& w, F&) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.gtk))); })},
      {"is_enabled",
       no_args([](W& w, F&) { return bool(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk))); })},
      // Wayland keeps no window above the others for a program that asks.
      {"is_always_on_top",
       no_args([](W& w, F& f) { return f.always_on_top && !shell::on_wayland(w); })},
      {"title", no_args([](W& w, F&) {
         // GTK gives null for a window that has no title, and a JSON string cannot be built from a
         // null pointer, so the page gets an empty string.
         const char* title = gtk_window_get_title(w.gtk);
         return json(title ? title : "");
       })},
      {"current_monitor", no_args([](W& w, F&) {
         GdkWindow* gdk = gdk_of(w);
         // Before the window is realized there is nothing to look a monitor up by, and the default
         // `json()` answers null.
         return gdk ? monitor_json(gdk_display_get_monitor_at_window(display_of(w), gdk)) : json();
       })},
      {"primary_monitor", no_args([](W& w, F&) {
         return monitor_json(gdk_display_get_primary_monitor(display_of(w)));
       })},
      {"available_monitors", no_args([](W& w, F&) { return all_monitors_json(display_of(w)); })},
      {"monitor_from_point",
       with<&Arguments::point>([](W& w, F&, const std::pair<double, double>& point) {
         return monitor_at_point_json(display_of(w), point.first, point.second);
       })},
      {"cursor_position", no_args([](W& w, F&) { return cursor_position_json(display_of(w)); })},
      {"theme", no_args([](W&, F&) { return theme_name(); })},
  };
  return table;
}

}  // namespace quizora::bridge::commands::window_group
