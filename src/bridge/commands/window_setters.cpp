// The window group's setters and actions: what the page changes of a window (its state, flags,
// size, position, cursor, icon, theme) and what it asks of it (show, close, drag). They answer
// null. Of these the default permission grants the page only `internal_toggle_maximize` (see
// settings/capabilities.cpp).

#include <cmath>

#include "bridge/commands/window_commands.h"
#include "bridge/commands/window_ops.h"

namespace quizora::bridge::commands::window_group {
namespace {

using S = shell::Shell;
using W = shell::Window;
using F = WindowFlags;

// The window manager's buttons and actions follow the flags.
void apply_functions(W& w, const F& f) {
  // Without a GdkWindow there is nothing to set the functions on; the flags stay in the record and
  // in GTK.
  GdkWindow* gdk = gdk_of(w);
  if (!gdk) return;
  // Each call replaces the whole set, so it is built anew from all its sources. `GDK_FUNC_ALL`
  // must stay out of it: with that bit GDK reads the others as functions to remove. Moving is
  // always allowed.
  int functions = GDK_FUNC_MOVE;
  // Resizable and closable are read back from GTK, maximizable and minimizable from the record, so
  // a setter has to store its new value before it calls this.
  if (gtk_window_get_resizable(w.gtk)) functions |= GDK_FUNC_RESIZE;
  if (f.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (f.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (gtk_window_get_deletable(w.gtk)) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, GdkWMFunction(functions));
}

// A cursor icon as the page names it ("default", "pointer", "notAllowed", "eResize", ...) to
// its CSS name, which GDK loads from the cursor theme.
std::string css_cursor_name(std::string name) {
  // These two names are not CSS cursor names and are mapped whole. The rest only need their
  // spelling changed.
  if (name == "hand") return "pointer";
  if (name == "arrow") return "default";
  std::string css;
  for (char c : name) {
    // Each capital becomes a hyphen and its small letter: "notAllowed" gives "not-allowed" and
    // "eResize" gives "e-resize". A name without capitals passes unchanged.
    if (c >= 'A' && c <= 'Z') {
      css += '-';
      css += char(c - 'A' + 'a');
    } else {
      css += c;
    }
  }
  return css;
}

void apply_cursor(W& w, const F& f) {
  GdkWindow* gdk = gdk_of(w);
  if (!gdk) return;
  // Hiding wins over the icon, but the icon's name stays in the record, so showing the cursor
  // again brings back the last one set. Both GDK calls return a new reference, which the GRef
  // takes over; the window holds its own.
  auto cursor = platform::GRef<GdkCursor>::adopt(
      f.cursor_hidden ? gdk_cursor_new_for_display(display_of(w), GDK_BLANK_CURSOR)
                      : gdk_cursor_new_from_name(display_of(w), css_cursor_name(f.cursor).c_str()));
  gdk_window_set_cursor(gdk, cursor.get());
}

constexpr const char* kNoPointer = "no pointer to drag with";
constexpr const char* kNoPress = "a drag needs a button press";

// What a move or resize of the window starts from: the press of a button that is still held.
// GTK leaves a seat without a pointer (a compositor with no input devices) to crash in the drag.
Result<shell::ButtonPress> drag_start(W& w) {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
  if (!seat || !gdk_seat_get_pointer(seat)) return fail(kNoPointer);
  // Empty when no button is held. The press supplies the button, root coordinates and time that
  // GTK's drag calls need to hand the drag to the window manager.
  auto press = shell::take_held_press(w);
  if (!press) return fail(kNoPress);
  return *press;
}

void toggle_maximize(W& w, F&) {
  // The state GTK has from the window manager decides, not a flag of the record, so a window the
  // user maximized by hand is restored by this.
  if (gtk_window_is_maximized(w.gtk)) {
    gtk_window_unmaximize(w.gtk);
  } else {
    gtk_window_maximize(w.gtk);
  }
}

void center(W& w, F&) {
  GdkWindow* gdk = gdk_of(w);
  // The monitor the window is on comes first, then the primary one. GDK may know no primary
  // monitor, so the first in its list is the last resort, and with no monitor at all the window
  // stays where it is.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display_of(w), gdk)
                            : gdk_display_get_primary_monitor(display_of(w));
  if (!monitor) monitor = gdk_display_get_monitor(display_of(w), 0);
  if (!monitor) return;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  GdkRectangle frame = frame_of(w);
  // Centres the whole frame in the area panels leave free, all in logical pixels. A work area of
  // 1920x1040 at (0, 40) and a frame of 800x600 give (560, 260). A frame larger than the area
  // gives a negative offset, so it sticks out equally on both sides.
  gtk_window_move(w.gtk, work.x + (work.width - frame.width) / 2,
                  work.y + (work.height - frame.height) / 2);
}

void show(W& w, F&) {
  // A window made hidden has its box and web views hidden too.
  if (w.box && !gtk_widget_get_visible(w.box)) {
    gtk_widget_show(w.box);
    for (auto& view : w.webviews) gtk_widget_show(GTK_WIDGET(view->view));
  }
  gtk_widget_show(GTK_WIDGET(w.gtk));
}

void set_fullscreen(W& w, F&, const bool& v) {
  v ? gtk_window_fullscreen(w.gtk) : gtk_window_unfullscreen(w.gtk);
}

Result<json> set_cursor_grab(W& w, F&, const bool& v) {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
  GdkWindow* gdk = gdk_of(w);
  // A grab needs a GdkWindow to deliver its events to, and that exists only after the window is
  // realized. Releasing fails in the same way.
  if (!seat || !gdk) return fail("the window cannot grab the cursor before it is shown");
  if (!v) {
    gdk_seat_ungrab(seat);
    return nullptr;
  }
  // Only the pointer is grabbed; the keyboard is left free. TRUE is GDK's `owner_events`: events
  // over the program's own windows still go to those windows as usual. The cursor stays as it is,
  // since none is given.
  GdkGrabStatus status = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_POINTER, TRUE, nullptr,
                                       nullptr, nullptr, nullptr);
  // GDK can refuse, for instance when another client holds a grab or the window is not viewable,
  // and the page is told so instead of getting null.
  if (status != GDK_GRAB_SUCCESS) return fail("the window system refused the cursor grab");
  return nullptr;
}

void set_cursor_position(W& w, F&, const Pixels& position) {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // With no pointer to move the command does nothing and still answers null.
  if (!pointer) return;
  auto [x, y] = inner_origin(w);
  // The page gives a position inside the client area, while the warp takes screen coordinates, so
  // the origin is added. Origin (100, 50) and position (20.6, 10.2) give (121, 60). The position
  // is dereferenced without a check, so the row has to use the required reader.
  gdk_device_warp(pointer, gtk_widget_get_screen(GTK_WIDGET(w.gtk)),
                  x + int(std::lround(position->first)), y + int(std::lround(position->second)));
}

void set_ignore_cursor_events(W& w, F&, const bool& v) {
  GdkWindow* gdk = gdk_of(w);
  if (!gdk) return;
  if (v) {
    // An empty region leaves no spot of the window that takes input, so the pointer reaches what
    // lies beneath. GDK does not take ownership of the region, hence the destroy right after.
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, none, 0, 0);
    cairo_region_destroy(none);
  } else {
    // A null region is not an empty one: it removes the shape, and the whole window takes input
    // again.
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
}

Result<json> start_dragging(W& w, F&) {
  // The press is checked first, so a failure reaches the page as text and GTK's drag is not
  // started without a button and a time to give it.
  auto press = drag_start(w);
  if (!press) return std::unexpected(press.error());
  gtk_window_begin_move_drag(w.gtk, int(press->button), press->x_root, press->y_root, press->time);
  return nullptr;
}

Result<json> start_resize_dragging(W& w, F&, const GdkWindowEdge& edge) {
  // Needs a held press just as a move does; the edge, already read from the arguments, tells the
  // window manager which side follows the pointer.
  auto press = drag_start(w);
  if (!press) return std::unexpected(press.error());
  gtk_window_begin_resize_drag(w.gtk, edge, int(press->button), press->x_root, press->y_root,
                               press->time);
  return nullptr;
}

// What takes a value and does nothing: on X11 the shadow and the title bar are the window
// manager's, effects and content protection do not exist, and taskbar badges, progress and
// overlay icons have no GTK operation on this desktop.
void nothing(W&, F&, const bool&) {}
void nothing_optional(W&, F&, const std::optional<json>&) {}

// The boolean setters that need nothing but the GTK window.
template <void (*Set)(GtkWindow*, gboolean)>
void gtk_flag(W& w, F&, const bool& v) {
  // The GTK setter is a template argument, so each use yields a plain function with the parameters
  // `answer` calls. The `bool` converts to `gboolean` here.
  Set(w.gtk, v);
}

}  // namespace

std::span<const Command> setters() {
  // Built once, on the first call, and never destroyed before the program ends, so the span
  // returned stays valid.
  static const Command table[] = {
      {"internal_toggle_maximize", no_args(toggle_maximize)},
      {"toggle_maximize", no_args(toggle_maximize)},
      {"center", no_args(center)},
      {"request_user_attention", with<&Arguments::optional_value<std::string>>(
                                     [](W& w, F&, const std::optional<std::string>& kind) {
                                       // Only the presence of a kind matters, not its text: a
                                       // string sets the hint, null or a missing value clears it.
                                       gtk_window_set_urgency_hint(w.gtk, kind.has_value());
                                     })},
      {"set_enabled", with_value<bool>([](W& w, F&, const bool& v) {
         gtk_widget_set_sensitive(GTK_WIDGET(w.gtk), v);
       })},
      {"set_resizable", with_value<bool>([](W& w, F& f, const bool& v) {
         gtk_window_set_resizable(w.gtk, v);
         // Has to follow the GTK call above, because `apply_functions` reads the resizable state
         // back from GTK.
         apply_functions(w, f);
       })},
      {"set_maximizable", with_value<bool>([](W& w, F& f, const bool& v) {
         // Stored before the call below, which reads it; `is_maximizable` answers from the same
         // flag.
         f.maximizable = v;
         apply_functions(w, f);
       })},
      {"set_minimizable", with_value<bool>([](W& w, F& f, const bool& v) {
         f.minimizable = v;
         apply_functions(w, f);
       })},
      {"set_closable", with_value<bool>([](W& w, F& f, const bool& v) {
         gtk_window_set_deletable(w.gtk, v);
         apply_functions(w, f);
       })},
      {"set_title", with_value<std::string>([](W& w, F&, const std::string& v) {
         gtk_window_set_title(w.gtk, v.c_str());
       })},
      {"maximize", no_args([](W& w, F&) { gtk_window_maximize(w.gtk); })},
      {"unmaximize", no_args([](W& w, F&) { gtk_window_unmaximize(w.gtk); })},
      {"minimize", no_args([](W& w, F&) { shell::minimize_window(w); })},
      {"unminimize", no_args([](W& w, F&) { shell::restore_window(w); })},
      {"show", no_args(show)},
      {"hide", no_args([](W& w, F&) { gtk_widget_hide(GTK_WIDGET(w.gtk)); })},
      {"close", no_args([](S& s, W& w, F&) { s.request_close(w); })},
      {"destroy", no_args([](S& s, W& w, F&) { s.destroy_window(w); })},
      {"set_decorations", with_value<bool>(gtk_flag<gtk_window_set_decorated>)},
      {"set_always_on_top", with_value<bool>([](W& w, F& f, const bool& v) {
         // GTK has no getter for this, so the flag is kept for `is_always_on_top` to answer from.
         f.always_on_top = v;
         gtk_window_set_keep_above(w.gtk, v);
       })},
      {"set_always_on_bottom", with_value<bool>(gtk_flag<gtk_window_set_keep_below>)},
      {"set_shadow", with_value<bool>(nothing)},
      {"set_content_protected", with_value<bool>(nothing)},
      {"set_effects", with<&Arguments::optional_value<json>>(nothing_optional)},
      {"set_title_bar_style", with<&Arguments::optional_value<json>>(nothing_optional)},
      {"set_size", with_pixels<&Arguments::size>([](W& w, F&, const Pixels& size) {
         // GTK accepts only sizes above zero, so each side is raised to at least 1 after rounding:
         // 0.4 rounds to 0 and becomes 1.
         gtk_window_resize(w.gtk, std::max(1, int(std::lround(size->first))),
                           std::max(1, int(std::lround(size->second))));
       })},
      {"set_min_size", with_pixels<&Arguments::optional_size>([](W& w, F&, const Pixels& size) {
         // The current maximum is passed along so that it survives the change; an absent size
         // clears the minimum alone. `set_max_size` does the same with the roles swapped.
         shell::set_size_limits(w, size, w.max_size);
       })},
      {"set_max_size", with_pixels<&Arguments::optional_size>([](W& w, F&, const Pixels& size) {
         shell::set_size_limits(w, w.min_size, size);
       })},
      {"set_size_constraints",
       with<&Arguments::size_limits>([](W& w, F&, const SizeLimits& limits) {
         // Replaces both limits in one step: a side left empty in `limits` is cleared, not kept.
         shell::set_size_limits(w, limits.min, limits.max);
       })},
      {"set_position", with_pixels<&Arguments::position>([](W& w, F&, const Pixels& position) {
         // The position is already logical and may hold a fraction: 301 physical pixels at scale 2
         // are 150.5, which rounds to 151.
         gtk_window_move(w.gtk, int(std::lround(position->first)),
                         int(std::lround(position->second)));
       })},
      {"set_fullscreen", with_value<bool>(set_fullscreen)},
      {"set_simple_fullscreen", with_value<bool>(set_fullscreen)},
      {"set_focus", no_args([](S& s, W& w, F&) { s.focus_window(w); })},
      {"set_focusable", with_value<bool>([](W& w, F&, const bool& v) {
         // Two hints go together: whether the window takes the focus at all, and whether it gets
         // it when it appears.
         gtk_window_set_accept_focus(w.gtk, v);
         gtk_window_set_focus_on_map(w.gtk, v);
       })},
      {"set_skip_taskbar", with_value<bool>(gtk_flag<gtk_window_set_skip_taskbar_hint>)},
      {"set_visible_on_all_workspaces", with_value<bool>([](W& w, F&, const bool& v) {
         v ? gtk_window_stick(w.gtk) : gtk_window_unstick(w.gtk);
       })},
      {"set_cursor_grab", with_value<bool>(set_cursor_grab)},
      {"set_cursor_visible", with_value<bool>([](W& w, F& f, const bool& v) {
         // The page says visible and the record says hidden, so the value is inverted.
         f.cursor_hidden = !v;
         apply_cursor(w, f);
       })},
      {"set_cursor_icon", with_value<std::string>([](W& w, F& f, const std::string& v) {
         // Stored even while the cursor is hidden: it then takes effect when `set_cursor_visible`
         // shows the cursor again.
         f.cursor = v;
         apply_cursor(w, f);
       })},
      {"set_cursor_position", with_pixels<&Arguments::position>(set_cursor_position)},
      {"set_ignore_cursor_events", with_value<bool>(set_ignore_cursor_events)},
      {"set_background_color",
       with<&Arguments::colour>([](W& w, F&, const std::optional<GdkRGBA>& colour) {
         shell::set_window_background(w, colour);
       })},
      {"start_dragging", no_args(start_dragging)},
      {"start_resize_dragging", with<&Arguments::edge>(start_resize_dragging)},
      {"set_badge_count", with<&Arguments::optional_value<json>>(nothing_optional)},
      {"set_badge_label", with<&Arguments::optional_value<json>>(nothing_optional)},
      {"set_overlay_icon", with<&Arguments::optional_value<json>>(nothing_optional)},
      {"set_progress_bar", with<&Arguments::optional_value<json>>(nothing_optional)},
      {"set_icon", with<&Arguments::icon>([](W& w, F&, const Image& icon) {
         shell::set_window_icon(w, icon.rgba, icon.width, icon.height);
       })},
      {"set_theme",
       with<&Arguments::theme>([](S& s, W&, F&, const std::optional<std::string>& theme) {
         // The GTK property may still hold a theme forced earlier, so the desktop's own preference
         // is asked of the shell. The target window plays no part, as the theme is shared by all.
         apply_theme(theme, s.desktop_prefers_dark());
       })},
  };
  return table;
}

}  // namespace quizora::bridge::commands::window_group
