#include "bridge/scripts.h"

#include <optional>

#include "bridge/channel_fetch.h"
#include "platform/script_text.h"

namespace quizora::bridge::scripts {

// The page scripts, generated from scripts/*.js by cmake/embed_scripts.cmake.
namespace embedded {
extern const std::string_view bootstrap;
extern const std::string_view channel_fetch;
extern const std::string_view engine_bridge;
extern const std::string_view event_listen;
extern const std::string_view event_unregister_listener;
extern const std::string_view main_bridge;
extern const std::string_view message_relay;
extern const std::string_view metadata;
extern const std::string_view opener_link_click;
extern const std::string_view path_constants;
extern const std::string_view transport;
extern const std::string_view window_drag_region;
extern const std::string_view zoom_hotkeys;
}  // namespace embedded

namespace {

using Json = nlohmann::json;

// The .js files' placeholders (__QZ_NAME__) filled with script text.
std::string fill(std::string_view script, platform::Fills fills) {
  return platform::fill_placeholders(script, fills);
}

constexpr std::string_view kOsName = "linux";
// The event on which window.ipc hands a record to the bridge's own script world.
constexpr std::string_view kMessageEvent = "quizora-bridge-message";
constexpr std::string_view kPathSeparator = "/";
constexpr std::string_view kPathDelimiter = ":";

// JSON text above this size, when it is an object or an array, reaches the page as a string
// given to JSON.parse: the engine parses that much faster than the same text as script.
constexpr std::size_t kParseLiteralThreshold = 10240;
// Longer string literals than this are past what the engine accepts; such answers are sent as
// script text instead.
constexpr std::size_t kMaxLiteralLength = 1073741822;

std::string dump(const Json& value, bool ascii) {
  return value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

// A JSON string literal, safe as script source: everything outside ASCII is escaped, which
// covers U+2028 and U+2029 as well.
std::string json_string(std::string_view text) { return dump(Json(std::string(text)), true); }

// Checks that `text` is JSON, and notes whether an object in it has a member "__proto__": as
// script source such a member would set the object's prototype instead (and a second one is a
// syntax error), so that text must go through JSON.parse.
class JsonCheck : public nlohmann::json_sax<Json> {
 public:
  bool has_proto_key = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t& name) override {
    if (name == "__proto__") has_proto_key = true;
    return true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }
};

// Whether an object in the JSON text `json_text` has a member "__proto__"; false when the text
// is not JSON. Text from our own serialiser (`serialised`) is searched for the quoted name
// instead of being parsed: that serialiser never escapes '_', so a member of that name always
// appears as it is. A string value "__proto__" matches too, which only picks the JSON.parse
// form, correct for any value.
bool has_proto_key(std::string_view json_text, bool serialised) {
  if (serialised) return json_text.find("\"__proto__\"") != std::string_view::npos;
  JsonCheck check;
  Json::sax_parse(json_text.begin(), json_text.end(), &check);
  return check.has_proto_key;
}

}  // namespace

std::string js_value(const nlohmann::json& value) { return json_parse_literal(dump(value, false)); }

std::string engine_bridge() {
  return fill(embedded::engine_bridge, {{"__QZ_MESSAGE_EVENT__", json_string(kMessageEvent)}});
}

std::string message_relay() {
  return fill(embedded::message_relay, {{"__QZ_MESSAGE_EVENT__", json_string(kMessageEvent)}});
}

std::string bootstrap() { return std::string(embedded::bootstrap); }

std::string transport(std::string_view invoke_key, const nlohmann::json& key_origins) {
  return fill(embedded::transport,
              {{"__QZ_INVOKE_KEY__", js_value(std::string(invoke_key))},
               {"__QZ_KEY_ORIGINS__", js_value(key_origins)},
               {"__QZ_OS_NAME__", js_value(std::string(kOsName))},
               {"__QZ_CHANNEL_FETCH_COMMAND__", js_value(std::string(kChannelFetch))}});
}

std::string metadata(std::string_view window_label, std::string_view webview_label) {
  return fill(embedded::metadata, {{"__QZ_WINDOW_LABEL__", json_string(window_label)},
                                   {"__QZ_WEBVIEW_LABEL__", json_string(webview_label)}});
}

std::string main_bridge(bool freeze_object_prototype, const nlohmann::json& pattern) {
  return fill(embedded::main_bridge,
              {{"__QZ_FREEZE_OBJECT_PROTOTYPE__", js_value(freeze_object_prototype)},
               {"__QZ_PATTERN__", js_value(pattern)},
               {"__QZ_LISTENERS_FUNCTION__", js_value(std::string(kListenersFunction))},
               {"__QZ_LISTENERS_OBJECT__", js_value(std::string(kListenersObject))}});
}

std::string service_script(std::string_view body) {
  std::string out = "(function () { ";
  out.append(body);
  out.append(" })();");
  return out;
}

std::string opener_link_click() { return std::string(embedded::opener_link_click); }

std::string path_constants() {
  return fill(embedded::path_constants,
              {{"__QZ_PATH_SEP__", js_value(std::string(kPathSeparator))},
               {"__QZ_PATH_DELIMITER__", js_value(std::string(kPathDelimiter))}});
}

std::string event_unregister_listener() {
  return fill(embedded::event_unregister_listener,
              {{"__QZ_LISTENERS_OBJECT__", js_value(std::string(kListenersObject))}});
}

std::string window_drag_region() { return std::string(embedded::window_drag_region); }

std::string zoom_hotkeys() { return std::string(embedded::zoom_hotkeys); }

bool is_json_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && Json::accept(text.begin(), text.end());
}

std::string json_expression(std::string_view json_text, bool serialised) {
  return has_proto_key(json_text, serialised) ? json_parse_literal(json_text)
                                              : std::string(json_text);
}

namespace {

// Appends the expression for a JSON value in generated script: the text itself, or a JSON.parse
// of it when it has a "__proto__" member, and for large objects and arrays, which the engine
// parses much faster as a string than as script.
void append_value_expression(std::string& out, std::string_view json_text, bool proto_key) {
  bool container = !json_text.empty() && (json_text.front() == '{' || json_text.front() == '[');
  bool large = json_text.size() > kParseLiteralThreshold;
  bool as_literal = (proto_key || (container && large)) &&
                    platform::json_parse_literal_content_size(json_text) < kMaxLiteralLength;
  if (as_literal) {
    out.append(json_parse_literal(json_text));
  } else {
    out.reserve(out.size() + json_text.size() + 64);  // room for what the caller appends after
    out.append(json_text);
  }
}

// "window.__KITE_INTERNALS__.runCallback({id}, ": the caller appends the value and the ")".
std::string open_run_callback(std::uint32_t id) {
  std::string out = "window.__KITE_INTERNALS__.runCallback(";
  out.append(std::to_string(id));
  out.append(", ");
  return out;
}

// Whether an object in `json_text` has a "__proto__" member; nullopt when the text is not JSON.
// `serialised` text (our own serialiser's) is taken as JSON without being parsed again.
std::optional<bool> proto_key_of(std::string_view json_text, bool serialised) {
  if (serialised) return has_proto_key(json_text, true);
  JsonCheck check;
  if (json_text.find('\0') != std::string_view::npos ||
      !Json::sax_parse(json_text.begin(), json_text.end(), &check)) {
    return std::nullopt;
  }
  return check.has_proto_key;
}

}  // namespace

Result<shell::ScriptCall> callback_call(std::uint32_t id, std::string_view json_text,
                                        bool serialised) {
  auto proto_key = proto_key_of(json_text, serialised);
  if (!proto_key) {
    return fail("the answer for callback " + std::to_string(id) + " is not valid JSON");
  }
  // The internals object is the document's first global, which no page script can replace;
  // only a document without the bridge has none.
  static const std::string function = "window.__KITE_INTERNALS__?.runCallback";
  shell::ScriptCall call{function, std::to_string(id)};
  call.arguments.append(", ");
  append_value_expression(call.arguments, json_text, *proto_key);
  return call;
}

std::string run_callback(std::uint32_t id, std::string_view expression) {
  std::string out = open_run_callback(id);
  out.append(expression);
  out.append(")");
  return out;
}

std::string channel_fetch(std::uint32_t data_id, std::string_view run_callback_script) {
  std::string_view script = embedded::channel_fetch;
  while (script.ends_with('\n')) script.remove_suffix(1);
  return fill(script, {{"__QZ_CHANNEL_FETCH_COMMAND__", std::string(kChannelFetch)},
                       {"__QZ_CHANNEL_ID_HEADER__", std::string(kChannelIdHeader)},
                       {"__QZ_DATA_ID__", std::to_string(data_id)},
                       {"__QZ_RUN_CALLBACK__", std::string(run_callback_script)}});
}

std::string listen_script(std::string_view event, const nlohmann::json& target,
                          std::uint32_t handler_id, std::uint32_t event_id) {
  return fill(embedded::event_listen,
              {{"__QZ_LISTENERS_OBJECT__", js_value(std::string(kListenersObject))},
               {"__QZ_EVENT__", js_value(std::string(event))},
               {"__QZ_EVENT_ID__", js_value(event_id)},
               {"__QZ_TARGET__", js_value(target)},
               {"__QZ_HANDLER_ID__", js_value(handler_id)}});
}

Result<shell::ScriptCall> emit_call(std::string_view event, std::string_view payload_json,
                                    const std::vector<std::uint32_t>& event_ids, bool serialised) {
  auto proto_key = proto_key_of(payload_json, serialised);
  if (!proto_key) {
    return fail("the payload of event " + std::string(event) + " is not valid JSON");
  }
  // One call, built here rather than from a template: it is evaluated for every delivery, and
  // the engine compiles each evaluation anew, so every function, try statement and JSON.parse
  // in it is paid for again each time.
  static const std::string function = "window[" + json_string(kListenersFunction) + "]";
  shell::ScriptCall call{function, "{event: "};
  std::string& out = call.arguments;
  out.append(json_string(event));
  out.append(", payload: ");
  append_value_expression(out, payload_json, *proto_key);
  out.append("}, [");
  for (std::size_t i = 0; i < event_ids.size(); ++i) {
    if (i) out.push_back(',');
    out.append(std::to_string(event_ids[i]));
  }
  out.append("]");
  return call;
}

}  // namespace quizora::bridge::scripts
