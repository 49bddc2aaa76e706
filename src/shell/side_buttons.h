#pragma once

// The mouse's back and forward side buttons (X buttons 8 and 9) over a web view. The engine
// never sees them: the page gets them as DOM mouse events first, and only a release the page
// does not cancel moves back or forward in its history.
//
// The tracker and the event fields are free of GTK; side_buttons_gtk.cpp feeds them from the
// web view's button events.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quizora::shell {

class Shell;
struct WebView;

inline constexpr unsigned kBackButton = 8;
inline constexpr unsigned kForwardButton = 9;

constexpr bool is_side_button(unsigned button) {
  return button == kBackButton || button == kForwardButton;
}

// One press or release of a pointer button, as the window system reported it.
struct ButtonInput {
  bool press = true;  // false: release
  unsigned button = 0;
  int click_count = 1;  // of the press, or of the press this release ends
  double x = 0, y = 0;  // pointer in the page, CSS pixels
  double screen_x = 0, screen_y = 0;
  bool primary_held = false, secondary_held = false, middle_held = false;
  bool ctrl = false, shift = false, alt = false, meta = false;
};

// Which side buttons are held down over one web view.
struct SideButtonTracker {
  bool back_held = false;
  bool forward_held = false;
};

// For a side button: updates the tracker and gives the fields of the DOM MouseEvent to
// dispatch ("type", "button", "buttons", coordinates, "detail", modifier keys, "bubbles",
// "cancelable", "composed"). Nothing for any other button.
std::optional<nlohmann::json> side_button_event(SideButtonTracker& tracker,
                                                const ButtonInput& input);

// The page script that dispatches the event at the element under the pointer and, for a
// "mouseup" no listener cancelled, goes back (button 3) or forward (button 4) in the history.
// The fields enter the script only as literal data.
std::string side_button_script(const nlohmann::json& fields);

// Connects the side-button handling to the web view widget (main thread).
void install_side_buttons(Shell& shell, WebView& view);

}  // namespace quizora::shell
