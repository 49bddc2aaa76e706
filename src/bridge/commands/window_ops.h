#pragma once

// What the window, web view and app groups share: running an operation on the main thread for
// a command, choosing the target by label, and the shapes the page receives.

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.h"
#include "platform/error.h"
#include "shell/handle.h"

namespace quizora::bridge::commands {

using MainOp = std::function<Result<nlohmann::json>()>;

// Posts `op` to the main thread, which runs it and answers through `resolver`; nothing waits for
// it. A loop that has ended (or ends before `op` runs) answers with the main thread's failure
// text.
void answer_on_main(shell::ShellHandle handle, const Resolver& resolver, MainOp op);

// The target of a command: the `label` argument when it is a non-empty string, else the caller's
// own label (`fallback`). Fails with the argument error.
Result<std::string> target_label(const Invoke& invoke, const std::string& fallback);

nlohmann::json position_json(double x, double y);
nlohmann::json size_json(double width, double height);
// A monitor in physical pixels, or null.
nlohmann::json monitor_json(GdkMonitor* monitor);
nlohmann::json all_monitors_json(GdkDisplay* display);
// The monitor whose area (physical pixels) holds the point, or null.
nlohmann::json monitor_at_point_json(GdkDisplay* display, double x, double y);
// The pointer's position on the screen, physical pixels.
nlohmann::json cursor_position_json(GdkDisplay* display);

// What a window command cannot do on Wayland, where a window neither knows nor chooses its place
// on the screen or among the others, nor sees the pointer outside itself: the failure text, or
// nullptr when the command works there. `args` are the command's arguments, already checked: a
// request for what the window has anyway (set_always_on_top false, an attention request
// cleared) works.
const char* wayland_refusal(std::string_view command, const nlohmann::json& args);

// "dark" when the GTK settings prefer a dark theme (or the theme's name says dark), else
// "light".
std::string theme_name();
// Forces a light or dark theme; absent follows the desktop (`desktop_dark`).
void apply_theme(const std::optional<std::string>& theme, bool desktop_dark);

// A size or position argument in physical pixels: {"width", "height"} (or {"x", "y"}), also
// wrapped as {"Physical": {...}} or {"Logical": {...}}. The result is in logical pixels for the
// scale factor given.
Result<std::pair<double, double>> read_pair(const nlohmann::json& value, const char* first,
                                            const char* second, int scale);
// A colour argument: [r, g, b] or [r, g, b, a] bytes.
Result<GdkRGBA> read_colour(const nlohmann::json& value);

}  // namespace quizora::bridge::commands
