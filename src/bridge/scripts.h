#pragma once

// The scripts injected into every page, built from the .js files under scripts/ (embedded at
// build time). Values reach a script only as literal data through `js_value`.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/script_text.h"
#include "shell/script_batch.h"

namespace quizora::bridge::scripts {

// Page globals through which the native side reaches the page's event listeners.
constexpr std::string_view kListenersFunction = "__internal_unstable_listeners_function_id__";
constexpr std::string_view kListenersObject = "__internal_unstable_listeners_object_id__";

// The one way a value enters script text: the JSON.parse literal (platform::json_parse_literal)
// of its JSON text. Invalid UTF-8 in strings becomes U+FFFD.
std::string js_value(const nlohmann::json& value);
// The same for JSON text already serialised (used for large callback answers).
using platform::json_parse_literal;

// 1. Defines the frozen `window.ipc` that forwards to the "ipc" script message handler, through
//    `message_relay`.
std::string engine_bridge();
// Runs in the bridge's own script world: posts what window.ipc hands over to the "ipc" message
// handler, with the document's origin (see `parse_posted_message`).
std::string message_relay();
// 2. Defines `isKite` and `__KITE_INTERNALS__` (unless present).
std::string bootstrap();
// 3. The page-side transport (`__KITE_INTERNALS__.postMessage`), with the invoke key in its
//    closure for documents of the `key_origins` (a JSON list of [protocol, hostname, port], null
//    for any; see AccessAuthority::key_origins). Built once per process.
std::string transport(std::string_view invoke_key, const nlohmann::json& key_origins);
// 4. `__KITE_INTERNALS__.metadata`; labels embedded as JSON strings.
std::string metadata(std::string_view window_label, std::string_view webview_label);
// 5. The main bridge: optional prototype freeze, pattern, dispatcher, core (convertFileSrc,
//    callbacks, invoke) and the event fan-out function.
std::string main_bridge(bool freeze_object_prototype, const nlohmann::json& pattern);

// Service scripts, each wrapped by `service_script`.
std::string service_script(std::string_view body);  // "(function () { {body} })();"
std::string opener_link_click();
std::string path_constants();
std::string event_unregister_listener();
std::string window_drag_region();
// Not a service script: a whole script, added only when a web view enables zoom shortcuts.
std::string zoom_hotkeys();

// Whether `text` is exactly one JSON text. (The JSON library stops reading at a NUL byte and
// would accept "1\0 anything"; a raw NUL is never part of JSON.)
bool is_json_text(std::string_view text);
// A JSON text as a script expression of the same value: the text itself, or its JSON.parse
// literal when an object member is named "__proto__" (however escaped), which as script source
// would set the object's prototype instead. `json_text` must be valid JSON. `serialised`: the
// text is our own serialiser's output (JsonAnswer::of), which is not parsed again; its
// JSON.parse form is also taken when a string in it is "__proto__".
std::string json_expression(std::string_view json_text, bool serialised = false);

// The callback call: window.__KITE_INTERNALS__.runCallback({id}, {value}), as a call to queue
// (`shell::queue_script`). Fails when `json_text` is not valid JSON; `serialised` text (as for
// json_expression) is taken as JSON without being checked.
Result<shell::ScriptCall> callback_call(std::uint32_t id, std::string_view json_text,
                                        bool serialised = false);

// "window.__KITE_INTERNALS__.runCallback({id}, {expression})", `expression` being script text.
std::string run_callback(std::uint32_t id, std::string_view expression);
// The script that fetches the channel body parked under `data_id` and then runs
// `run_callback_script`, in which `response` names the fetched body.
std::string channel_fetch(std::uint32_t data_id, std::string_view run_callback_script);

// Event delivery, evaluated in a web view by the event service.
// Records the subscription `event_id` of `event` (target object `target`, page callback
// `handler_id`) in the page's listener object.
std::string listen_script(std::string_view event, const nlohmann::json& target,
                          std::uint32_t handler_id, std::uint32_t event_id);
// The call of the page's fan-out function, when the page has one, with {event, payload} and the
// subscription ids it reaches; the payload is given as by callback_call. Fails when
// `payload_json` is not valid JSON; `serialised` text (as for json_expression) is taken as JSON
// without being checked.
Result<shell::ScriptCall> emit_call(std::string_view event, std::string_view payload_json,
                                    const std::vector<std::uint32_t>& event_ids,
                                    bool serialised = false);

}  // namespace quizora::bridge::scripts
