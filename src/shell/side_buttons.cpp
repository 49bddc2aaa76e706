/*
 * Turns a press or release of a side button into a page script in two steps. `side_button_event`
 * updates the caller's tracker and builds the fields of the DOM event; `side_button_script` then
 * places those fields, as a quoted JSON literal, behind a fixed function that dispatches the
 * event. The tracker is the only state kept between calls, so presses and releases must be passed
 * in the order they happened.
 */
#include "shell/side_buttons.h"

namespace quizora::shell {
namespace {

// Runs with the event fields as its argument. x, y, pageX, pageY, layerX and layerY are given
// the pointer position too, as own properties: MouseEvent computes them otherwise.
constexpr std::string_view kScript = R"js((function (init) {
  const target = document.elementFromPoint(init.clientX, init.clientY) || document.documentElement;
  if (!target) return;
  const options = Object.assign({}, init, {view: window});
  const event = new MouseEvent(init.type, options);
  for (const key of ['x', 'y', 'pageX', 'pageY', 'layerX', 'layerY']) {
    Object.defineProperty(event, key, {value: init[key], configurable: true, enumerable: true});
  }
  const proceed = target.dispatchEvent(event);
  if (init.type !== 'mouseup' || !proceed || event.defaultPrevented) return;
  if (init.button === 3) window.history.back();
  else if (init.button === 4) window.history.forward();
})()js";

// "JSON.parse('{json}')": the JSON text with backslashes, single quotes and line ends escaped.
std::string json_parse_literal(const nlohmann::json& value) {
  std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out = "JSON.parse('";
  for (char c : json) {
    switch (c) {
      // The JavaScript literal takes off one layer of escaping before JSON.parse runs, so a JSON
      // \" has to be written as \\" to reach the parser intact.
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += "')";
  return out;
}

}  // namespace

std::optional<nlohmann::json> side_button_event(SideButtonTracker& tracker,
                                                const ButtonInput& input) {
  if (!is_side_button(input.button)) return std::nullopt;
  // Updated before the mask below is built, so a press counts itself and a release does not:
  // releasing back with the primary button still held gives `buttons` 1, while pressing it gives
  // 9.
  bool& held = input.button == kBackButton ? tracker.back_held : tracker.forward_held;
  held = input.press;

  int buttons = 0;
  if (input.primary_held) buttons |= 1;
  if (input.secondary_held) buttons |= 2;
  if (input.middle_held) buttons |= 4;
  if (tracker.back_held) buttons |= 8;
  if (tracker.forward_held) buttons |= 16;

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
  // `kScript` ends with the opening parenthesis of a call; the literal and ");" complete it.
  std::string script(kScript);
  script += json_parse_literal(fields);
  script += ");";
  return script;
}

}  // namespace quizora::shell
