// The message-path wire record: the text a page posts to the "ipc" message handler. Any text
// either gives a record or a message; the message is shown in the page by console.error, so it
// must serialise as a JSON string, and it is a syntax error exactly when the text is not JSON.
// A record keeps the command, ids, payload, headers and key as the text had them, and no
// payload nests deeper than the bound (an input that begins with the byte 0xff and two more is
// a record whose payload is the rest nested in 16 x (those two bytes) arrays: refused, however
// deep, before anything recurses). Whatever the text, the error id of a record that does not
// parse is looked for without harm.

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bridge/transport.h"
#include "check.h"

using namespace quizora;
using Json = nlohmann::json;

namespace {

// UTF-8 with NUL allowed (GLib's check refuses NUL when given a length).
bool valid_utf8(std::string text) {
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

void check_record(const bridge::WireRecord& record, const Json& json, const std::string& input) {
  FUZZ_CHECK(json.is_object(), "input", input);
  FUZZ_CHECK(json["cmd"] == record.command, "input", input);
  FUZZ_CHECK(json["callback"] == record.callback && json["error"] == record.error, "input", input);
  // dump tells the number types apart, which == does not
  FUZZ_CHECK(json["payload"].dump() == record.payload.dump(), "input", input);
  FUZZ_CHECK(json["__KITE_INVOKE_KEY__"] == record.invoke_key, "input", input);
  const Json* options = json.contains("options") ? &json["options"] : nullptr;
  std::size_t header_count = 0;
  if (options && options->is_object() && options->contains("headers") &&
      (*options)["headers"].is_object()) {
    for (const auto& [name, value] : (*options)["headers"].items()) {
      auto it = record.headers.find(name);
      FUZZ_CHECK(it != record.headers.end(), "input", input, "header", name);
      ++header_count;
      (void)value;
    }
  }
  // Names that differ only in case are one header: the first stays.
  FUZZ_CHECK(record.headers.size() <= header_count, "input", input);
  for (const auto& [name, value] : record.headers) {
    for (unsigned char c : name) FUZZ_CHECK(c > 0x20 && c < 0x7f, "header", name);
    for (unsigned char c : value) FUZZ_CHECK(c == '\t' || (c >= 0x20 && c < 0x7f), "value", value);
  }
}

// The nesting of arrays and objects in `value`, without recursion.
int depth_of(const Json& value) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t deep = 0;
  if (size >= 3 && data[0] == 0xff) {
    deep = 16 * (std::size_t(data[1]) << 8 | data[2]);
    input = R"({"cmd":"c","callback":1,"error":2,"__KITE_INVOKE_KEY__":"k","payload":)" +
            std::string(deep, '[') + input.substr(3) + std::string(deep, ']') + "}";
  }
  (void)bridge::readable_error_id(input);
  auto record = bridge::parse_wire_record(input);
  if (deep > 128) {
    FUZZ_CHECK(!record && record.error().message == "JSON nested deeper than 128 levels", "depth",
               std::to_string(deep));
    FUZZ_CHECK(bridge::readable_error_id(input) == 2u, "depth", std::to_string(deep));
    return 0;
  }
  if (!record) {
    const std::string& message = record.error().message;
    FUZZ_CHECK(!message.empty(), "input", input);
    // A syntax error, in the library's words, exactly when the library cannot read the text
    // (deep nesting is refused before the text is read, valid or not).
    bool json = true;
    try {
      (void)Json::parse(input).is_null();
    } catch (const Json::exception&) {
      json = false;
    }
    FUZZ_CHECK(
        message == "JSON nested deeper than 128 levels" ||
            (json != message.starts_with("[json.exception") && message != "the text is not JSON"),
        "input", input, "message", message);
    FUZZ_CHECK(valid_utf8(message), "input", input, "message", message);
    (void)Json(message).dump();  // what the handler evaluates in the page
    return 0;
  }
  check_record(*record, Json::parse(input), input);
  FUZZ_CHECK(depth_of(record->payload) <= 128, "input", input);
  // The record, written again, reads back the same.
  Json again = {{"cmd", record->command},
                {"callback", record->callback},
                {"error", record->error},
                {"payload", record->payload},
                {"options",
                 {{"headers", Json(std::map<std::string, std::string>(record->headers.begin(),
                                                                      record->headers.end()))},
                  {"customProtocolIpcBlocked", record->custom_protocol_ipc_blocked}}},
                {"__KITE_INVOKE_KEY__", record->invoke_key}};
  auto reread = bridge::parse_wire_record(again.dump());
  FUZZ_CHECK(reread.has_value(), "input", input, "written", again.dump());
  FUZZ_CHECK(reread->command == record->command && reread->payload == record->payload &&
                 reread->headers == record->headers &&
                 reread->custom_protocol_ipc_blocked == record->custom_protocol_ipc_blocked,
             "input", input);
  return 0;
}
