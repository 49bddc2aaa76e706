/*
 * Carries a command's operation to the main thread and its result back to the page, and converts
 * between GDK's logical pixels and the physical pixels the page works with. `answer_on_main` posts
 * the operation and makes sure the resolver is answered even when the operation never runs. The
 * JSON builders are given values already scaled and round them last; the readers go the other way,
 * dividing by the scale, and fail with a text that quotes the value they found. The theme
 * functions keep no state here: they read and write GTK's settings object, which the whole process
 * shares.
 */
#include "bridge/commands/window_ops.h"

#include <cmath>
#include <memory>

#include "bridge/args.h"
#include "bridge/commands/window_record.h"
#include "shell/shell.h"

namespace quizora::bridge::commands {

void answer_on_main(shell::ShellHandle handle, const Resolver& resolver, MainOp op) {
  // Answers with the loop's failure when the task is dropped unrun; after a run the resolver is
  // spent and this does nothing.
  struct Completion {
    Resolver resolver;
    ~Completion() { resolver.reject(shell::kLoopClosed); }
  };
  // Shared ownership lets the task be copied while there is still one guard. Its destructor runs
  // when the last owner goes, whether the task ran or was dropped.
  auto completion = std::make_shared<Completion>(resolver);
  auto posted = handle.main_thread().post([completion, op = std::move(op)] {
    auto done = op();
    if (!done) {
      completion->resolver.reject(done.error().message);
    } else {
      completion->resolver.resolve(*done);
    }
  });
  // The local `completion` still owns the guard at this point, so the message of the failed post
  // reaches the resolver before the guard's own rejection.
  if (!posted) resolver.reject(posted.error().message);
}

Result<std::string> target_label(const Invoke& invoke, const std::string& fallback) {
  auto label = optional_arg<std::string>(invoke, "label");
  if (!label) return std::unexpected(label.error());
  // The outer check above catches a label of the wrong type. Here a missing, null or empty label
  // all mean the caller's own window.
  if (!*label || (*label)->empty()) return fallback;
  return **label;
}

// Rounds to whole numbers, halves away from zero: 10.5 becomes 11 and -10.5 becomes -11. Negative
// positions are kept, since a monitor or window can lie left of or above the origin.
nlohmann::json position_json(double x, double y) {
  return {{"x", std::lround(x)}, {"y", std::lround(y)}};
}

nlohmann::json size_json(double width, double height) {
  // A size is never answered below zero, whatever the arithmetic before it gave.
  return {{"width", std::max(0L, std::lround(width))},
          {"height", std::max(0L, std::lround(height))}};
}

nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  // GDK gives geometry and work area in logical pixels, so both are multiplied by this monitor's
  // own scale: 1920x1080 at scale 2 is answered as 3840x2160.
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return {
      {"name", model ? nlohmann::json(model) : nlohmann::json()},
      {"size", size_json(area.width * scale, area.height * scale)},
      {"position", position_json(area.x * scale, area.y * scale)},
      {"workArea",
       {{"position", position_json(work.x * scale, work.y * scale)},
        {"size", size_json(work.width * scale, work.height * scale)}}},
      {"scaleFactor", double(scale)},
  };
}

nlohmann::json all_monitors_json(GdkDisplay* display) {
  nlohmann::json all = nlohmann::json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  return all;
}

nlohmann::json monitor_at_point_json(GdkDisplay* display, double x, double y) {
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // The left and top edges belong to the monitor, the right and bottom ones do not. With two
    // 1920 wide monitors side by side at scale 1, x = 1920 falls on the second only. Where areas
    // overlap, as with mirrored monitors, the first in GDK's order is the answer.
    if (x >= area.x * scale && x < (area.x + area.width) * scale && y >= area.y * scale &&
        y < (area.y + area.height) * scale) {
      return monitor_json(monitor);
    }
  }
  return nullptr;
}

nlohmann::json cursor_position_json(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a seat or a pointer the answer is the origin, not a failure.
  if (!pointer) return position_json(0, 0);
  GdkScreen* screen = nullptr;
  double x = 0, y = 0;
  gdk_device_get_position_double(pointer, &screen, &x, &y);
  int scale = 1;
  // The scale is that of the monitor under the pointer, not of the window that asked; it stays 1
  // when GDK finds no monitor there.
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, int(x), int(y))) {
    scale = gdk_monitor_get_scale_factor(monitor);
  }
  return position_json(x * scale, y * scale);
}

const char* wayland_refusal(std::string_view command, const nlohmann::json& args) {
  // Whether the arguments request something: `value` is present and is neither null nor false.
  // Arguments that are not an object request nothing.
  auto asks = [&] {
    auto value = args.is_object() ? args.find("value") : args.end();
    return value != args.end() && !value->is_null() && *value != false;
  };
  if (command == "inner_position" || command == "outer_position") {
    return "the window system does not let a window know its position";
  }
  if (command == "set_position" || command == "center") {
    return "the window system does not let a window set its position";
  }
  if (command == "cursor_position") {
    return "the window system does not let a window know where the cursor is";
  }
  if (command == "set_cursor_position") {
    return "the window system does not let a window move the cursor";
  }
  if (command == "set_icon") return "the window system does not let a window set its icon";
  // The commands above are refused whatever their arguments; those below only when they request
  // the effect. So `set_always_on_top` with false passes here, while with true it gets its
  // refusal.
  if (!asks()) return nullptr;
  if (command == "set_always_on_top") {
    return "the window system does not let a window keep above others";
  }
  if (command == "set_always_on_bottom") {
    return "the window system does not let a window keep below others";
  }
  if (command == "set_skip_taskbar") {
    return "the window system does not let a window leave the taskbar";
  }
  if (command == "set_visible_on_all_workspaces") {
    return "the window system does not let a window show on all workspaces";
  }
  if (command == "request_user_attention") {
    return "the window system does not let a window ask for attention";
  }
  return nullptr;
}

std::string theme_name() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "light";
  gboolean prefer_dark = FALSE;
  gchar* raw_name = nullptr;
  // For a string property `g_object_get` hands over a newly allocated copy, which is why the name
  // is adopted below.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &raw_name, nullptr);
  auto name = platform::adopt_g(raw_name);
  bool dark = prefer_dark;
  if (name) {
    std::string lower = name.get();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only an ending counts: "Adwaita-dark" and "Adwaita:dark" are dark, a name with "dark"
    // elsewhere is not. The preference alone is enough too.
    dark = dark || lower.ends_with("-dark") || lower.ends_with(":dark");
  }
  return dark ? "dark" : "light";
}

void apply_theme(const std::optional<std::string>& theme, bool desktop_dark) {
  // A given theme other than "dark" counts as light. The property set below belongs to the whole
  // process, so every window follows it, and `theme_name` reads it back.
  bool dark = theme ? *theme == "dark" : desktop_dark;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

Result<std::pair<double, double>> read_pair(const nlohmann::json& value, const char* first,
                                            const char* second, int scale) {
  const nlohmann::json* inner = &value;
  double divisor = scale > 0 ? scale : 1;
  // Only an object with a single key can be a wrapper. An unwrapped pair is taken as physical: 800
  // by 600 at scale 2 becomes 400 by 300, while the same pair under "Logical" stays as it is.
  if (value.is_object() && value.size() == 1) {
    if (auto it = value.find("Physical"); it != value.end()) {
      inner = &*it;
    } else if (auto logical = value.find("Logical"); logical != value.end()) {
      inner = &*logical;
      divisor = 1;
    }
  }
  auto number = [&](const char* key) -> std::optional<double> {
    if (!inner->is_object()) return std::nullopt;
    auto it = inner->find(key);
    if (it == inner->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  auto a = number(first), b = number(second);
  // Missing keys, values that are not numbers and non-finite numbers all end in the same failure,
  // so callers can round the result to an integer.
  if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) {
    return fail(std::string("expected an object with numbers `") + first + "` and `" + second +
                "`, found " + value.dump());
  }
  return std::pair{*a / divisor, *b / divisor};
}

Result<GdkRGBA> read_colour(const nlohmann::json& value) {
  if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
    // The fourth entry is the alpha of a three-element colour: opaque.
    double bytes[4] = {0, 0, 0, 255};
    bool ok = true;
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto byte = whole_number(value[i]);
      // Once an element fails, `ok` stays false and nothing more is stored. `whole_number` turns
      // away negative values, and the bound turns away 256 and above.
      ok = ok && byte && *byte <= 255;
      if (ok) bytes[i] = double(*byte);
    }
    if (ok) return GdkRGBA{bytes[0] / 255, bytes[1] / 255, bytes[2] / 255, bytes[3] / 255};
  }
  return fail("expected an array of 3 or 4 bytes, found " + value.dump());
}

}  // namespace quizora::bridge::commands
