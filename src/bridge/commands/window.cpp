// The "window" group: the page reads and shapes the window that holds it (or another one by
// label). Every operation runs on the main thread; the command waits for it on a worker.

#include <cmath>
#include <map>

#include "bridge/args.h"
#include "bridge/commands/commands.h"
#include "bridge/commands/resources.h"
#include "bridge/commands/window_ops.h"
#include "bridge/commands/window_record.h"
#include "bridge/scripts.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {
namespace {

using nlohmann::json;

// What GTK does not keep for a window: the record's flags it has no getter for, and the size
// limits, which GTK only takes as a whole.
struct WindowFlags {
  bool maximizable = true;
  bool minimizable = true;
  bool always_on_top = false;
  std::optional<std::pair<double, double>> min_size, max_size;  // logical pixels
  std::string cursor = "default";
  bool cursor_hidden = false;
  platform::GRef<GtkCssProvider> background;
};

WindowFlags flags_of(const settings::WindowRecord& record) {
  WindowFlags f;
  f.maximizable = record.maximizable;
  f.minimizable = record.minimizable;
  f.always_on_top = record.always_on_top;
  if (record.min_width || record.min_height) {
    f.min_size = std::pair{record.min_width.value_or(0), record.min_height.value_or(0)};
  }
  if (record.max_width || record.max_height) {
    f.max_size =
        std::pair{record.max_width.value_or(G_MAXINT16), record.max_height.value_or(G_MAXINT16)};
  }
  return f;
}

GdkWindow* gdk_of(shell::Window& w) { return gtk_widget_get_window(GTK_WIDGET(w.gtk)); }
int scale_of(shell::Window& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk)); }
GdkDisplay* display_of(shell::Window& w) { return gtk_widget_get_display(GTK_WIDGET(w.gtk)); }

bool has_state(shell::Window& w, GdkWindowState state) {
  GdkWindow* gdk = gdk_of(w);
  return gdk && (gdk_window_get_state(gdk) & state);
}

// The client area's origin on the screen and the frame's rectangle, logical pixels.
std::pair<int, int> inner_origin(shell::Window& w) {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gdk_of(w)) {
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    gtk_window_get_position(w.gtk, &x, &y);
  }
  return {x, y};
}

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

void apply_size_limits(shell::Window& w, const WindowFlags& f) {
  shell::set_size_limits(w, f.min_size, f.max_size);
}

// The window manager's buttons and actions follow the flags.
void apply_functions(shell::Window& w, const WindowFlags& f) {
  GdkWindow* gdk = gdk_of(w);
  if (!gdk) return;
  int functions = GDK_FUNC_MOVE;
  if (gtk_window_get_resizable(w.gtk)) functions |= GDK_FUNC_RESIZE;
  if (f.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (f.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (gtk_window_get_deletable(w.gtk)) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, GdkWMFunction(functions));
}

// A cursor icon as the page names it ("default", "pointer", "notAllowed", "eResize", ...) to
// its CSS name, which GDK loads from the cursor theme.
std::string css_cursor_name(std::string name) {
  if (name == "hand") return "pointer";
  if (name == "arrow") return "default";
  std::string css;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      css += '-';
      css += char(c - 'A' + 'a');
    } else {
      css += c;
    }
  }
  return css;
}

void apply_cursor(shell::Window& w, const WindowFlags& f) {
  GdkWindow* gdk = gdk_of(w);
  if (!gdk) return;
  auto cursor = platform::GRef<GdkCursor>::adopt(
      f.cursor_hidden ? gdk_cursor_new_for_display(display_of(w), GDK_BLANK_CURSOR)
                      : gdk_cursor_new_from_name(display_of(w), css_cursor_name(f.cursor).c_str()));
  gdk_window_set_cursor(gdk, cursor.get());
}

std::optional<GdkWindowEdge> edge_of(std::string_view direction) {
  static const std::pair<const char*, GdkWindowEdge> edges[] = {
      {"East", GDK_WINDOW_EDGE_EAST},
      {"North", GDK_WINDOW_EDGE_NORTH},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
      {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"South", GDK_WINDOW_EDGE_SOUTH},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
      {"West", GDK_WINDOW_EDGE_WEST},
  };
  for (const auto& [name, edge] : edges) {
    if (direction == name) return edge;
  }
  return std::nullopt;
}

constexpr const char* kNoPointer = "no pointer to drag with";
constexpr const char* kNoPress = "a drag needs a button press";

// What a move or resize of the window starts from: the press of a button that is still held.
// GTK leaves a seat without a pointer (a compositor with no input devices) to crash in the drag.
Result<shell::ButtonPress> drag_start(shell::Window& w) {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
  if (!seat || !gdk_seat_get_pointer(seat)) return fail(kNoPointer);
  auto press = shell::take_held_press(w);
  if (!press) return fail(kNoPress);
  return *press;
}

// An operation on the target window, run on the main thread.
using WindowOp = std::function<Result<json>(shell::Shell&, shell::Window&, WindowFlags&)>;

class WindowService : public Group {
 public:
  explicit WindowService(std::shared_ptr<ResourceTables> tables)
      : Group("window", scripts::window_drag_region()), tables_(std::move(tables)) {}

  Result<void> initialise(shell::ShellHandle handle, const json&) override {
    handle_ = handle;
    return {};
  }

  void window_event(shell::Window& window, shell::WindowEvent event) override {
    if (event != shell::WindowEvent::Destroyed) return;
    flags_.erase(window.label);
  }

  bool handle_command(Invoke& invoke) override;

 private:
  // Reads the command's arguments into an operation; nothing when the command is unknown.
  std::optional<Result<WindowOp>> operation(const Invoke& invoke);

  // Main thread: the flags of a window, first taken from the record it was made from.
  WindowFlags& flags(const shell::Window& w) {
    auto it = flags_.find(w.label);
    if (it != flags_.end()) return it->second;
    settings::WindowRecord record;
    for (const auto& r : handle_.settings().app.windows) {
      if (r.label == w.label) record = r;
    }
    return flags_.emplace(w.label, flags_of(record)).first->second;
  }

  void create(Invoke& invoke);
  Result<Image> icon_argument(const Invoke& invoke);

  shell::ShellHandle handle_;
  std::shared_ptr<ResourceTables> tables_;
  std::map<std::string, WindowFlags> flags_;  // main thread
};

template <class T>
Result<WindowOp> with_value(
    const Invoke& invoke,
    std::function<Result<json>(shell::Shell&, shell::Window&, WindowFlags&, const T&)> fn) {
  auto value = arg<T>(invoke, "value");
  if (!value) return std::unexpected(value.error());
  return WindowOp(
      [fn = std::move(fn), value = std::move(*value)](
          shell::Shell& s, shell::Window& w, WindowFlags& f) { return fn(s, w, f, value); });
}

// A setter of one boolean that needs nothing but the GTK window.
Result<WindowOp> bool_setter(const Invoke& invoke, void (*set)(GtkWindow*, gboolean)) {
  return with_value<bool>(invoke,
                          [set](shell::Shell&, shell::Window& w, WindowFlags&, const bool& v) {
                            set(w.gtk, v);
                            return Result<json>(nullptr);
                          });
}

Result<WindowOp> getter(std::function<json(shell::Window&, WindowFlags&)> fn) {
  return WindowOp([fn = std::move(fn)](shell::Shell&, shell::Window& w, WindowFlags& f) {
    return Result<json>(fn(w, f));
  });
}

Result<WindowOp> action(std::function<void(shell::Shell&, shell::Window&, WindowFlags&)> fn) {
  return WindowOp([fn = std::move(fn)](shell::Shell& s, shell::Window& w, WindowFlags& f) {
    fn(s, w, f);
    return Result<json>(nullptr);
  });
}

// The size or position `value` of a setter, physical or logical; the op gets logical pixels.
Result<WindowOp> pair_setter(
    const Invoke& invoke, const char* first, const char* second,
    std::function<void(shell::Window&, WindowFlags&, std::optional<std::pair<double, double>>)> fn,
    bool nullable = false) {
  auto value = optional_arg<json>(invoke, "value");
  if (!value) return std::unexpected(value.error());
  if (!*value && !nullable) {
    return std::unexpected(Error{"command " + invoke.command + " missing required key value"});
  }
  std::string command = invoke.command;
  return WindowOp([=, value = *value](shell::Shell&, shell::Window& w,
                                      WindowFlags& f) -> Result<json> {
    std::optional<std::pair<double, double>> pair;
    if (value) {
      auto read = read_pair(*value, first, second, scale_of(w));
      if (!read) {
        return fail("invalid args `value` for command `" + command + "`: " + read.error().message);
      }
      pair = *read;
    }
    fn(w, f, pair);
    return nullptr;
  });
}

std::optional<Result<WindowOp>> WindowService::operation(const Invoke& invoke) {
  const std::string& c = invoke.command;
  using S = shell::Shell;
  using W = shell::Window;
  using F = WindowFlags;

  // Getters.
  if (c == "get_all_windows") {
    return WindowOp([](S& s, W&, F&) -> Result<json> {
      json labels = json::array();
      for (W* w : s.windows()) {
        if (!w->destroyed) labels.push_back(w->label);
      }
      return labels;
    });
  }
  if (c == "scale_factor") return getter([](W& w, F&) { return json(double(scale_of(w))); });
  if (c == "inner_position") {
    return getter([](W& w, F&) {
      auto [x, y] = inner_origin(w);
      return position_json(x * scale_of(w), y * scale_of(w));
    });
  }
  if (c == "outer_position") {
    return getter([](W& w, F&) {
      GdkRectangle frame = frame_of(w);
      return position_json(frame.x * scale_of(w), frame.y * scale_of(w));
    });
  }
  if (c == "inner_size") {
    return getter([](W& w, F&) {
      int width = 0, height = 0;
      gtk_window_get_size(w.gtk, &width, &height);
      return size_json(width * scale_of(w), height * scale_of(w));
    });
  }
  if (c == "outer_size") {
    return getter([](W& w, F&) {
      if (shell::on_wayland(w)) {
        // The frame the user sees: the content and the title bar GTK draws above it, not the
        // invisible shadow around them that GTK's surface also holds.
        int width = 0, height = 0;
        gtk_window_get_size(w.gtk, &width, &height);
        height += shell::client_title_bar_height(w);
        return size_json(width * scale_of(w), height * scale_of(w));
      }
      GdkRectangle frame = frame_of(w);
      return size_json(frame.width * scale_of(w), frame.height * scale_of(w));
    });
  }
  if (c == "is_fullscreen") {
    return getter([](W& w, F&) { return json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); });
  }
  if (c == "is_minimized") return getter([](W& w, F&) { return json(w.minimized); });
  if (c == "is_maximized") {
    return getter([](W& w, F&) { return json(bool(gtk_window_is_maximized(w.gtk))); });
  }
  if (c == "is_focused") {
    return getter([](W& w, F&) { return json(bool(gtk_window_has_toplevel_focus(w.gtk))); });
  }
  if (c == "is_decorated") {
    return getter([](W& w, F&) { return json(bool(gtk_window_get_decorated(w.gtk))); });
  }
  if (c == "is_resizable") {
    return getter([](W& w, F&) { return json(bool(gtk_window_get_resizable(w.gtk))); });
  }
  if (c == "is_maximizable") return getter([](W&, F& f) { return json(f.maximizable); });
  if (c == "is_minimizable") return getter([](W&, F& f) { return json(f.minimizable); });
  if (c == "is_closable") {
    return getter([](W& w, F&) { return json(bool(gtk_window_get_deletable(w.gtk))); });
  }
  if (c == "is_visible") {
    return getter([](W& w, F&) { return json(bool(gtk_widget_get_visible(GTK_WIDGET(w.gtk)))); });
  }
  if (c == "is_enabled") {
    return getter([](W& w, F&) { return json(bool(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk)))); });
  }
  if (c == "is_always_on_top") {
    // Wayland keeps no window above the others for a program that asks.
    return getter([](W& w, F& f) { return json(f.always_on_top && !shell::on_wayland(w)); });
  }
  if (c == "title") {
    return getter([](W& w, F&) {
      const char* title = gtk_window_get_title(w.gtk);
      return json(title ? title : "");
    });
  }
  if (c == "current_monitor") {
    return getter([](W& w, F&) {
      GdkWindow* gdk = gdk_of(w);
      return gdk ? monitor_json(gdk_display_get_monitor_at_window(display_of(w), gdk)) : json();
    });
  }
  if (c == "primary_monitor") {
    return getter(
        [](W& w, F&) { return monitor_json(gdk_display_get_primary_monitor(display_of(w))); });
  }
  if (c == "available_monitors") {
    return getter([](W& w, F&) { return all_monitors_json(display_of(w)); });
  }
  if (c == "monitor_from_point") {
    auto x = arg<double>(invoke, "x");
    if (!x) return std::unexpected(x.error());
    auto y = arg<double>(invoke, "y");
    if (!y) return std::unexpected(y.error());
    return getter(
        [x = *x, y = *y](W& w, F&) { return monitor_at_point_json(display_of(w), x, y); });
  }
  if (c == "cursor_position") {
    return getter([](W& w, F&) { return cursor_position_json(display_of(w)); });
  }
  if (c == "theme") return getter([](W&, F&) { return json(theme_name()); });
  if (c == "internal_toggle_maximize" || c == "toggle_maximize") {
    return action([](S&, W& w, F&) {
      if (gtk_window_is_maximized(w.gtk)) {
        gtk_window_unmaximize(w.gtk);
      } else {
        gtk_window_maximize(w.gtk);
      }
    });
  }

  // Window-system operations (refused by access control in the shipped program).
  if (c == "center") {
    return action([](S&, W& w, F&) {
      GdkWindow* gdk = gdk_of(w);
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display_of(w), gdk)
                                : gdk_display_get_primary_monitor(display_of(w));
      if (!monitor) monitor = gdk_display_get_monitor(display_of(w), 0);
      if (!monitor) return;
      GdkRectangle work{};
      gdk_monitor_get_workarea(monitor, &work);
      GdkRectangle frame = frame_of(w);
      gtk_window_move(w.gtk, work.x + (work.width - frame.width) / 2,
                      work.y + (work.height - frame.height) / 2);
    });
  }
  if (c == "request_user_attention") {
    auto value = optional_arg<std::string>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    bool urgent = value->has_value();
    return action([urgent](S&, W& w, F&) { gtk_window_set_urgency_hint(w.gtk, urgent); });
  }
  if (c == "set_enabled") {
    return with_value<bool>(invoke, [](S&, W& w, F&, const bool& v) -> Result<json> {
      gtk_widget_set_sensitive(GTK_WIDGET(w.gtk), v);
      return nullptr;
    });
  }
  if (c == "set_resizable") {
    return with_value<bool>(invoke, [](S&, W& w, F& f, const bool& v) -> Result<json> {
      gtk_window_set_resizable(w.gtk, v);
      apply_functions(w, f);
      return nullptr;
    });
  }
  if (c == "set_maximizable" || c == "set_minimizable") {
    bool maximizable = c == "set_maximizable";
    return with_value<bool>(invoke, [maximizable](S&, W& w, F& f, const bool& v) -> Result<json> {
      (maximizable ? f.maximizable : f.minimizable) = v;
      apply_functions(w, f);
      return nullptr;
    });
  }
  if (c == "set_closable") {
    return with_value<bool>(invoke, [](S&, W& w, F& f, const bool& v) -> Result<json> {
      gtk_window_set_deletable(w.gtk, v);
      apply_functions(w, f);
      return nullptr;
    });
  }
  if (c == "set_title") {
    return with_value<std::string>(invoke, [](S&, W& w, F&, const std::string& v) -> Result<json> {
      gtk_window_set_title(w.gtk, v.c_str());
      return nullptr;
    });
  }
  if (c == "maximize") return action([](S&, W& w, F&) { gtk_window_maximize(w.gtk); });
  if (c == "unmaximize") return action([](S&, W& w, F&) { gtk_window_unmaximize(w.gtk); });
  if (c == "minimize") return action([](S&, W& w, F&) { shell::minimize_window(w); });
  if (c == "unminimize") return action([](S&, W& w, F&) { shell::restore_window(w); });
  if (c == "show") {
    return action([](S&, W& w, F&) {
      // A window made hidden has its box and web views hidden too.
      if (w.box && !gtk_widget_get_visible(w.box)) {
        gtk_widget_show(w.box);
        for (auto& view : w.webviews) gtk_widget_show(GTK_WIDGET(view->view));
      }
      gtk_widget_show(GTK_WIDGET(w.gtk));
    });
  }
  if (c == "hide") return action([](S&, W& w, F&) { gtk_widget_hide(GTK_WIDGET(w.gtk)); });
  if (c == "close") return action([](S& s, W& w, F&) { s.request_close(w); });
  if (c == "destroy") return action([](S& s, W& w, F&) { s.destroy_window(w); });
  if (c == "set_decorations") return bool_setter(invoke, gtk_window_set_decorated);
  if (c == "set_always_on_top") {
    return with_value<bool>(invoke, [](S&, W& w, F& f, const bool& v) -> Result<json> {
      f.always_on_top = v;
      gtk_window_set_keep_above(w.gtk, v);
      return nullptr;
    });
  }
  if (c == "set_always_on_bottom") return bool_setter(invoke, gtk_window_set_keep_below);
  // No window-system operation on X11: the shadow is the window manager's, effects and content
  // protection do not exist, the title bar is the window manager's.
  if (c == "set_shadow" || c == "set_content_protected") {
    return with_value<bool>(invoke,
                            [](S&, W&, F&, const bool&) -> Result<json> { return nullptr; });
  }
  if (c == "set_effects" || c == "set_title_bar_style") {
    auto value = optional_arg<json>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    return action([](S&, W&, F&) {});
  }
  if (c == "set_size") {
    return pair_setter(invoke, "width", "height",
                       [](W& w, F&, std::optional<std::pair<double, double>> size) {
                         gtk_window_resize(w.gtk, std::max(1, int(std::lround(size->first))),
                                           std::max(1, int(std::lround(size->second))));
                       });
  }
  if (c == "set_min_size" || c == "set_max_size") {
    bool min = c == "set_min_size";
    return pair_setter(
        invoke, "width", "height",
        [min](W& w, F& f, std::optional<std::pair<double, double>> size) {
          (min ? f.min_size : f.max_size) = size;
          apply_size_limits(w, f);
        },
        true);
  }
  if (c == "set_size_constraints") {
    auto value = arg<json>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    auto read = [&](const char* key) -> Result<std::optional<double>> {
      if (!value->is_object() || !value->contains(key) || (*value)[key].is_null()) {
        return std::optional<double>();
      }
      if (!(*value)[key].is_number()) {
        return fail(
            "invalid args `value` for command `set_size_constraints`: expected a number "
            "for key `" +
            std::string(key) + "`");
      }
      return std::optional<double>((*value)[key].get<double>());
    };
    auto min_w = read("minWidth"), min_h = read("minHeight"), max_w = read("maxWidth"),
         max_h = read("maxHeight");
    for (auto* r : {&min_w, &min_h, &max_w, &max_h}) {
      if (!*r) return std::unexpected(r->error());
    }
    auto limits = [](std::optional<double> a, std::optional<double> b, double none) {
      return a || b ? std::optional(std::pair{a.value_or(none), b.value_or(none)}) : std::nullopt;
    };
    auto min = limits(*min_w, *min_h, 0), max = limits(*max_w, *max_h, G_MAXINT16);
    return action([min, max](S&, W& w, F& f) {
      f.min_size = min;
      f.max_size = max;
      apply_size_limits(w, f);
    });
  }
  if (c == "set_position") {
    return pair_setter(invoke, "x", "y",
                       [](W& w, F&, std::optional<std::pair<double, double>> position) {
                         gtk_window_move(w.gtk, int(std::lround(position->first)),
                                         int(std::lround(position->second)));
                       });
  }
  if (c == "set_fullscreen" || c == "set_simple_fullscreen") {
    return with_value<bool>(invoke, [](S&, W& w, F&, const bool& v) -> Result<json> {
      v ? gtk_window_fullscreen(w.gtk) : gtk_window_unfullscreen(w.gtk);
      return nullptr;
    });
  }
  if (c == "set_focus") return action([](S& s, W& w, F&) { s.focus_window(w); });
  if (c == "set_focusable") {
    return with_value<bool>(invoke, [](S&, W& w, F&, const bool& v) -> Result<json> {
      gtk_window_set_accept_focus(w.gtk, v);
      gtk_window_set_focus_on_map(w.gtk, v);
      return nullptr;
    });
  }
  if (c == "set_skip_taskbar") return bool_setter(invoke, gtk_window_set_skip_taskbar_hint);
  if (c == "set_visible_on_all_workspaces") {
    return with_value<bool>(invoke, [](S&, W& w, F&, const bool& v) -> Result<json> {
      v ? gtk_window_stick(w.gtk) : gtk_window_unstick(w.gtk);
      return nullptr;
    });
  }
  if (c == "set_cursor_grab") {
    return with_value<bool>(invoke, [](S&, W& w, F&, const bool& v) -> Result<json> {
      GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
      GdkWindow* gdk = gdk_of(w);
      if (!seat || !gdk) return fail("the window cannot grab the cursor before it is shown");
      if (!v) {
        gdk_seat_ungrab(seat);
        return nullptr;
      }
      GdkGrabStatus status = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_POINTER, TRUE, nullptr,
                                           nullptr, nullptr, nullptr);
      if (status != GDK_GRAB_SUCCESS) return fail("the window system refused the cursor grab");
      return nullptr;
    });
  }
  if (c == "set_cursor_visible") {
    return with_value<bool>(invoke, [](S&, W& w, F& f, const bool& v) -> Result<json> {
      f.cursor_hidden = !v;
      apply_cursor(w, f);
      return nullptr;
    });
  }
  if (c == "set_cursor_icon") {
    return with_value<std::string>(invoke,
                                   [](S&, W& w, F& f, const std::string& v) -> Result<json> {
                                     f.cursor = v;
                                     apply_cursor(w, f);
                                     return nullptr;
                                   });
  }
  if (c == "set_cursor_position") {
    return pair_setter(invoke, "x", "y",
                       [](W& w, F&, std::optional<std::pair<double, double>> position) {
                         GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
                         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
                         if (!pointer) return;
                         auto [x, y] = inner_origin(w);
                         gdk_device_warp(pointer, gtk_widget_get_screen(GTK_WIDGET(w.gtk)),
                                         x + int(std::lround(position->first)),
                                         y + int(std::lround(position->second)));
                       });
  }
  if (c == "set_ignore_cursor_events") {
    return with_value<bool>(invoke, [](S&, W& w, F&, const bool& v) -> Result<json> {
      GdkWindow* gdk = gdk_of(w);
      if (!gdk) return nullptr;
      if (v) {
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, none, 0, 0);
        cairo_region_destroy(none);
      } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
      }
      return nullptr;
    });
  }
  if (c == "set_background_color") {
    auto value = optional_arg<json>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    std::optional<GdkRGBA> colour;
    if (*value) {
      auto read = read_colour(**value);
      if (!read)
        return std::unexpected(detail::invalid_argument(invoke, "value", read.error().message));
      colour = *read;
    }
    return action([colour](S&, W& w, F& f) {
      GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(w.gtk));
      if (f.background) {
        gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(f.background.get()));
        f.background.reset();
      }
      if (!colour) return;
      auto text = platform::adopt_g(gdk_rgba_to_string(&*colour));
      std::string rule = std::string("* { background-color: ") + text.get() + "; }";
      f.background = platform::GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
      gtk_css_provider_load_from_data(f.background.get(), rule.c_str(), -1, nullptr);
      gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(f.background.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    });
  }
  if (c == "start_dragging") {
    return WindowOp([](S&, W& w, F&) -> Result<json> {
      auto press = drag_start(w);
      if (!press) return std::unexpected(press.error());
      gtk_window_begin_move_drag(w.gtk, int(press->button), press->x_root, press->y_root,
                                 press->time);
      return nullptr;
    });
  }
  if (c == "start_resize_dragging") {
    auto value = arg<std::string>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    auto edge = edge_of(*value);
    if (!edge) {
      return std::unexpected(detail::invalid_argument(
          invoke, "value",
          "unknown variant `" + *value +
              "`, expected one of `East`, `North`, `NorthEast`, `NorthWest`, `South`, "
              "`SouthEast`, `SouthWest`, `West`"));
    }
    return WindowOp([edge = *edge](S&, W& w, F&) -> Result<json> {
      auto press = drag_start(w);
      if (!press) return std::unexpected(press.error());
      gtk_window_begin_resize_drag(w.gtk, edge, int(press->button), press->x_root, press->y_root,
                                   press->time);
      return nullptr;
    });
  }
  // Taskbar badges, progress and overlay icons have no GTK operation on this desktop.
  if (c == "set_badge_count" || c == "set_badge_label" || c == "set_overlay_icon" ||
      c == "set_progress_bar") {
    auto value = optional_arg<json>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    return action([](S&, W&, F&) {});
  }
  if (c == "set_icon") {
    auto icon = icon_argument(invoke);
    if (!icon) return std::unexpected(icon.error());
    return action([icon = std::move(*icon)](S&, W& win, F&) {
      auto data = platform::GRef<GBytes>::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
      auto pixbuf = platform::GRef<GdkPixbuf>::adopt(
          gdk_pixbuf_new_from_bytes(data.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                    int(icon.height), int(icon.width) * 4));
      gtk_window_set_icon(win.gtk, pixbuf.get());
    });
  }
  if (c == "set_theme") {
    auto value = optional_arg<std::string>(invoke, "value");
    if (!value) return std::unexpected(value.error());
    if (*value && **value != "light" && **value != "dark") {
      return std::unexpected(detail::invalid_argument(
          invoke, "value", "unknown variant `" + **value + "`, expected `light` or `dark`"));
    }
    return action([theme = *value](S& s, W&, F&) { apply_theme(theme, s.desktop_prefers_dark()); });
  }
  return std::nullopt;
}

// The icon of `set_icon`: the resource id of an image, or an image {rgba, width, height}.
Result<Image> WindowService::icon_argument(const Invoke& invoke) {
  auto value = arg<json>(invoke, "value");
  if (!value) return std::unexpected(value.error());
  if (value->is_number_integer()) {
    auto rid = arg<ResourceId>(invoke, "value");
    if (!rid) return std::unexpected(rid.error());
    auto image = tables_->find_as<Image>(scope_of(invoke), *rid);
    if (!image) return std::unexpected(image.error());
    return **image;
  }
  auto bad = [&] {
    return std::unexpected(detail::invalid_argument(
        invoke, "value",
        "expected an image resource id or an image {rgba, width, height}, found " +
            value->dump().substr(0, 60)));
  };
  if (!value->is_object()) return bad();
  auto rgba = value->find("rgba"), width = value->find("width"), height = value->find("height");
  std::uint64_t w = 0, h = 0;
  if (width != value->end() && height != value->end()) {
    w = whole_number(*width).value_or(0);
    h = whole_number(*height).value_or(0);
  }
  if (rgba == value->end() || !rgba->is_array() || w == 0 || h == 0 || w > 4096 || h > 4096) {
    return bad();
  }
  std::vector<std::uint8_t> bytes;
  for (const auto& b : *rgba) {
    auto byte = whole_number(b);
    if (!byte || *byte > 255) return bad();
    bytes.push_back(std::uint8_t(*byte));
  }
  auto image = make_image(std::move(bytes), std::uint32_t(w), std::uint32_t(h));
  if (!image) {
    return std::unexpected(detail::invalid_argument(invoke, "value", image.error().message));
  }
  return std::move(*image);
}

// Also reached as the web view group's `create_webview_window`, whose name the errors carry.
void WindowService::create(Invoke& invoke) {
  Invoke named = invoke;
  if (auto bar = invoke.full_command.find('|'); bar != std::string::npos) {
    named.command = invoke.full_command.substr(bar + 1);
  }
  auto options = arg<json>(named, "options");
  if (!options) return invoke.resolver.reject(options.error().message);
  auto record = window_record_from_json(*options);
  if (!record) {
    return invoke.resolver.reject(
        detail::invalid_argument(named, "options", record.error().message).message);
  }
  shell::Shell* shell = &handle_.shell();
  answer_on_main(handle_, invoke.resolver, [this, shell, record = *record]() -> Result<json> {
    auto made = shell->create_window(record);
    if (!made) return std::unexpected(made.error());
    flags_.insert_or_assign(record.label, flags_of(record));
    return nullptr;
  });
}

bool WindowService::handle_command(Invoke& invoke) {
  if (invoke.command == "create") {
    create(invoke);
    return true;
  }
  auto op = operation(invoke);
  if (!op) return false;  // activity_name, scene_identifier and anything unknown
  auto label = target_label(invoke, invoke.window_label);
  if (!label) {
    invoke.resolver.reject(label.error().message);
    return true;
  }
  if (!*op) {
    invoke.resolver.reject(op->error().message);
    return true;
  }
  shell::Shell* shell = &handle_.shell();
  answer_on_main(handle_, invoke.resolver,
                 [this, shell, label = *label, op = std::move(**op), command = invoke.command,
                  args = std::holds_alternative<json>(invoke.body) ? std::get<json>(invoke.body)
                                                                   : json()]() -> Result<json> {
                   shell::Window* w = shell->window(label);
                   if (!w || w->destroyed) return fail("window not found");
                   if (shell::on_wayland(*w)) {
                     if (const char* refusal = wayland_refusal(command, args)) return fail(refusal);
                   }
                   return op(*shell, *w, flags(*w));
                 });
  return true;
}

}  // namespace

std::unique_ptr<CommandGroup> window(std::shared_ptr<ResourceTables> tables) {
  return std::make_unique<WindowService>(std::move(tables));
}

}  // namespace quizora::bridge::commands
