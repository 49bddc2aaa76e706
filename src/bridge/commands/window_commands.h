#pragma once

// What the window group's commands share. A command is a row of a table: its name and a handler
// that reads the command's arguments (through `Arguments`, on the worker that received it) into
// an operation on the target window, run on the main thread. What the operation returns is the
// answer. The getters' rows are in window_getters.cpp, those of the setters and the other actions
// in window_setters.cpp; window.cpp finds a command's row by its name, the target window and its
// flags, and answers.

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bridge/args.h"
#include "bridge/command.h"
#include "bridge/commands/resources.h"
#include "platform/error.h"
#include "platform/gobject.h"
#include "settings/settings.h"
#include "shell/handle.h"
#include "shell/shell.h"

namespace quizora::bridge::commands::window_group {

using nlohmann::json;

// What GTK does not keep for a window: the record's flags it has no getter for. (The size limits
// and the background the page gives are the shell's: see `shell::Window`.)
struct WindowFlags {
  bool maximizable = true;
  bool minimizable = true;
  bool always_on_top = false;
  std::string cursor = "default";
  bool cursor_hidden = false;
};

// An operation on the target window, run on the main thread; its result is the answer.
using WindowOp = std::function<Result<json>(shell::Shell&, shell::Window&, WindowFlags&)>;

using Pixels = std::optional<std::pair<double, double>>;

// A size or position `value` as the page wrote it, physical or logical: it becomes logical
// pixels once the window's scale is known, on the main thread.
struct PixelsValue {
  std::optional<json> value;  // absent: the setter clears
  const char* first;
  const char* second;
  std::string command;

  // Fails with the argument error the page receives.
  Result<Pixels> logical(int scale) const;
};

// The size limits of `set_size_constraints`, logical pixels.
struct SizeLimits {
  Pixels min, max;
};

// The arguments of one window command. Each reader fails with the text the page receives. They
// run before the target window is looked for: an argument error is the answer even when the
// window is not there.
class Arguments {
 public:
  // `tables`: where an icon given by resource id is found.
  Arguments(const Invoke& invoke, const ResourceTables& tables)
      : invoke_(invoke), tables_(tables) {}

  // The argument `value`, required or optional (missing or null is absent).
  template <class T>
  Result<T> value() const {
    return arg<T>(invoke_, "value");
  }
  template <class T>
  Result<std::optional<T>> optional_value() const {
    return optional_arg<T>(invoke_, "value");
  }

  // The point {x, y} of `monitor_from_point`, physical pixels.
  Result<std::pair<double, double>> point() const;
  // `value` as {width, height} or {x, y}, physical or logical; required, or absent for none.
  Result<PixelsValue> size() const;
  Result<PixelsValue> optional_size() const;
  Result<PixelsValue> position() const;
  // {minWidth, minHeight, maxWidth, maxHeight}, each optional.
  Result<SizeLimits> size_limits() const;
  // [r, g, b] or [r, g, b, a] bytes; absent for none.
  Result<std::optional<GdkRGBA>> colour() const;
  // The edge a resize drags: "East", "North", "NorthEast", ...
  Result<GdkWindowEdge> edge() const;
  // The resource id of an image, or an image {rgba, width, height}.
  Result<Image> icon() const;
  // "light" or "dark"; absent follows the desktop.
  Result<std::optional<std::string>> theme() const;

 private:
  Result<PixelsValue> pixels(const char* first, const char* second, bool required) const;

  const Invoke& invoke_;
  const ResourceTables& tables_;
};

// Reads a command's arguments into its operation.
using Handler = std::function<Result<WindowOp>(const Arguments&)>;

struct Command {
  std::string_view name;
  Handler handler;
};

// The rows of the getters (window_getters.cpp) and of the setters and actions
// (window_setters.cpp).
std::span<const Command> getters();
std::span<const Command> setters();

// Builders of the handlers. The function given runs on the main thread with the window and its
// flags, and the shell first when it takes one, and the argument last when there is one. It
// returns the answer: nothing answers null, a `Result<json>` can fail, anything else is turned
// into JSON.
template <class Fn, class... Arg>
Result<json> answer(const Fn& fn, shell::Shell& s, shell::Window& w, WindowFlags& f,
                    const Arg&... arg) {
  auto call = [&] {
    if constexpr (std::is_invocable_v<const Fn&, shell::Shell&, shell::Window&, WindowFlags&,
                                      const Arg&...>) {
      return fn(s, w, f, arg...);
    } else {
      return fn(w, f, arg...);
    }
  };
  using R = decltype(call());
  if constexpr (std::is_void_v<R>) {
    call();
    return nullptr;
  } else if constexpr (std::is_same_v<R, Result<json>>) {
    return call();
  } else {
    return json(call());
  }
}

// A command without arguments.
template <class Fn>
Handler no_args(Fn fn) {
  return [fn](const Arguments&) -> Result<WindowOp> {
    return WindowOp(
        [fn](shell::Shell& s, shell::Window& w, WindowFlags& f) { return answer(fn, s, w, f); });
  };
}

// A command whose argument the reader `Read` (a member of `Arguments`) gives.
template <auto Read, class Fn>
Handler with(Fn fn) {
  return [fn](const Arguments& args) -> Result<WindowOp> {
    auto value = (args.*Read)();
    if (!value) return std::unexpected(value.error());
    return WindowOp(
        [fn, value = std::move(*value)](shell::Shell& s, shell::Window& w, WindowFlags& f) {
          return answer(fn, s, w, f, value);
        });
  };
}

// A command of one required `value` of type T.
template <class T, class Fn>
Handler with_value(Fn fn) {
  return with<&Arguments::value<T>>(std::move(fn));
}

// A command of a size or position that `Read` gives: the function gets it in logical pixels.
template <auto Read, class Fn>
Handler with_pixels(Fn fn) {
  return [fn](const Arguments& args) -> Result<WindowOp> {
    auto value = (args.*Read)();
    if (!value) return std::unexpected(value.error());
    return WindowOp([fn, value = std::move(*value)](shell::Shell& s, shell::Window& w,
                                                    WindowFlags& f) -> Result<json> {
      auto pixels = value.logical(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk)));
      if (!pixels) return std::unexpected(pixels.error());
      return answer(fn, s, w, f, *pixels);
    });
  };
}

// What the getters and setters read of a GTK window.
inline GdkWindow* gdk_of(shell::Window& w) { return gtk_widget_get_window(GTK_WIDGET(w.gtk)); }
inline int scale_of(shell::Window& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk)); }
inline GdkDisplay* display_of(shell::Window& w) {
  return gtk_widget_get_display(GTK_WIDGET(w.gtk));
}
// The client area's origin on the screen and the frame's rectangle, logical pixels.
std::pair<int, int> inner_origin(shell::Window& w);
GdkRectangle frame_of(shell::Window& w);

}  // namespace quizora::bridge::commands::window_group
