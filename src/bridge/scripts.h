#pragma once

// The scripts injected into every page, built from the .js files under scripts/ (embedded at
// build time). Values reach a script only as literal data through `js_value`.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quizora::bridge::scripts {

// The one way a value enters script text: "JSON.parse('{json}')" with a backslash put before
// every backslash and single quote of the JSON text.
std::string js_value(const nlohmann::json& value);
// The same escaping for JSON text already serialised (used for large callback answers).
std::string json_parse_literal(std::string_view json_text);

// 1. Defines the frozen `window.ipc` that forwards to the "ipc" script message handler.
std::string engine_bridge();
// 2. Defines `isKite` and `__KITE_INTERNALS__` (unless present).
std::string bootstrap();
// 3. The page-side transport (`__KITE_INTERNALS__.postMessage`), with the invoke key in its
//    closure. Built once per process.
std::string transport(std::string_view invoke_key);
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
std::string zoom_hotkeys();

// The callback script: "window.__KITE_INTERNALS__.runCallback({id}, {value})". Fails when
// `json_text` is not valid JSON.
Result<std::string> callback_script(std::uint32_t id, std::string_view json_text);

}  // namespace quizora::bridge::scripts
