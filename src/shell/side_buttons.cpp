/*
 * Turns a side-button press or release into DOM mouse event fields, then writes those fields into
 * the embedded page script. The tracker carries the held state of the two side buttons from one
 * event to the next; that of the other three arrives with each input.
 */
#include "shell/side_buttons.h"

#include <string_view>

#include "platform/script_text.h"

namespace quizora::shell {

// The shell's page scripts, generated from scripts/*.js by cmake/embed_scripts.cmake.
namespace embedded {
extern const std::string_view side_button;
}  // namespace embedded

std::optional<nlohmann::json> side_button_event(SideButtonTracker& tracker,
                                                const ButtonInput& input) {
  if (!is_side_button(input.button)) return std::nullopt;
  // Updated before the mask is built, so a press counts its own button and a release no longer
  // does: back pressed with primary held gives 1 | 8 = 9, its release 1.
  bool& held = input.button == kBackButton ? tracker.back_held : tracker.forward_held;
  held = input.press;

  int buttons = 0;
  if (input.primary_held) buttons |= 1;
  if (input.secondary_held) buttons |= 2;
  if (input.middle_held) buttons |= 4;
  if (tracker.back_held) buttons |= 8;
  if (tracker.forward_held) buttons |= 16;

  // DOM numbering: window-system buttons 8 and 9 become 3 and 4.
  return nlohmann::json{
      {"type", input.press ? "mousedown" : "mouseup"},
      {"button", input.button == kBackButton ? 3 : 4},
      {"buttons", buttons},
      {"x", input.x},
      {"y", input.y},
      {"clientX", input.x},
      {"clientY", input.y},
      {"pageX", input.x},
      {"pageY", input.y},
      {"layerX", input.x},
      {"layerY", input.y},
      {"screenX", input.screen_x},
      {"screenY", input.screen_y},
      {"detail", input.click_count},
      {"ctrlKey", input.ctrl},
      {"shiftKey", input.shift},
      {"altKey", input.alt},
      {"metaKey", input.meta},
      {"bubbles", true},
      {"cancelable", true},
      {"composed", true},
  };
}

std::string side_button_script(const nlohmann::json& fields) {
  // Without the file's last line end: the script ends with the literal's line.
  std::string_view script = embedded::side_button;
  while (script.ends_with('\n')) script.remove_suffix(1);
  // Invalid UTF-8 is replaced, since the default handler would throw.
  std::string json = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return platform::fill_placeholders(script,
                                     {{"__QZ_FIELDS__", platform::json_parse_literal(json)}});
}

}  // namespace quizora::shell
