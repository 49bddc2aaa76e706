// The "ipc" request builder: the request head from the URL path and the headers, then the body
// by its content type. The input is "path\nName: value\n...\n\nbody" (a header line without ':'
// is a name with an empty value; the first of two same-named headers is kept, as the scheme
// handler keeps it). Whatever the page sends, the builder answers with a request or with one of
// its messages, never throws, and never hands on a command name that cannot be answered (it
// must serialise as a JSON string). A body that begins with the byte 0x01 and two more stands
// for the rest of it nested in 16 x (those two bytes) arrays: JSON deeper than the bound, which
// is refused before it is read, however deep.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/json.h"
#include "bridge/transport.h"
#include "check.h"

using namespace quizora;

namespace {

// The reference rule for the callback ids: an optional "+", then 1..n ASCII digits, at most
// 4294967295.
std::optional<std::uint32_t> reference_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// UTF-8 with NUL allowed (GLib's check refuses NUL when given a length).
bool valid_utf8(std::string text) {
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input;
  auto line = [&rest] {
    auto end = rest.find('\n');
    std::string_view out = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return out;
  };
  const std::string path(line());
  bridge::HeaderMap headers;
  while (!rest.empty()) {
    std::string_view header = line();
    if (header.empty()) break;
    auto colon = header.find(':');
    std::string name(header.substr(0, colon));
    std::string value(colon == std::string_view::npos ? "" : header.substr(colon + 1));
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    headers.emplace(std::move(name), std::move(value));
  }
  bridge::Bytes body(rest.begin(), rest.end());
  if (body.size() >= 3 && body[0] == 0x01) {
    const std::size_t depth = 16 * (std::size_t(body[1]) << 8 | body[2]);
    bridge::Bytes nested(depth, '[');
    nested.insert(nested.end(), body.begin() + 3, body.end());
    nested.insert(nested.end(), depth, ']');
    body = std::move(nested);
  }
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());

  // Callback ids by themselves.
  for (const char* name : {"Kite-Callback", "Kite-Error"}) {
    if (auto it = headers.find(name); it != headers.end()) {
      FUZZ_CHECK(bridge::parse_callback_id(it->second) == reference_id(it->second), "value",
                 it->second);
    }
  }

  auto head = bridge::parse_request_head(path, headers);
  if (!head) {
    FUZZ_CHECK(!head.error().message.empty(), "path", path);
    // The message is the body of a plain-text answer and the page reads it as the error.
    FUZZ_CHECK(valid_utf8(head.error().message), "message", head.error().message);
    return 0;
  }
  FUZZ_CHECK(valid_utf8(head->command), "path", path, "command", head->command);
  // Nothing of a name that decodes to UTF-8 is lost or changed.
  std::string decoded = platform::percent_decode(path.starts_with('/') ? path.substr(1) : path);
  if (valid_utf8(decoded)) FUZZ_CHECK(head->command == decoded, "path", path);
  (void)nlohmann::json(bridge::acl_refusal(head->command)).dump();
  FUZZ_CHECK(
      head->content_type == "application/json" || head->content_type == "application/octet-stream",
      "content type", head->content_type);
  FUZZ_CHECK(head->invoke_key == headers.find("Kite-Invoke-Key")->second, "key", head->invoke_key);
  FUZZ_CHECK(head->callback == reference_id(headers.find("Kite-Callback")->second), "callback",
             headers.find("Kite-Callback")->second);
  FUZZ_CHECK(head->error == reference_id(headers.find("Kite-Error")->second), "error",
             headers.find("Kite-Error")->second);
  FUZZ_CHECK(head->headers == headers, "path", path);
  // The origin is what the header says, parsed.
  auto origin = platform::Url::parse(headers.find("Origin")->second);
  FUZZ_CHECK(origin && origin->href() == head->origin.href(), "origin",
             headers.find("Origin")->second);

  // The command splits into service and command so that nothing of the name is lost but what
  // follows a second "|".
  bridge::CommandName name = bridge::split_command(head->command);
  if (name.service) {
    FUZZ_CHECK(head->command.starts_with("plugin:" + *name.service), "command", head->command);
    FUZZ_CHECK(name.service->find('|') == std::string::npos, "service", *name.service);
    FUZZ_CHECK(name.command.find('|') == std::string::npos, "command", name.command);
  } else {
    FUZZ_CHECK(!head->command.starts_with("plugin:") && name.command == head->command, "command",
               head->command);
  }

  auto parsed = bridge::parse_request_body(head->content_type, body);
  if (head->content_type == "application/octet-stream") {
    FUZZ_CHECK(parsed && std::holds_alternative<bridge::Bytes>(*parsed) &&
                   std::get<bridge::Bytes>(*parsed) == body,
               "body", std::string(rest));
  } else if (body.empty()) {
    FUZZ_CHECK(parsed && std::get<nlohmann::json>(*parsed) == nlohmann::json::object(), "body", "");
  } else if (bridge::json_nesting_exceeds(text, bridge::kMaxJsonDepth)) {
    FUZZ_CHECK(!parsed && parsed.error().message == "JSON nested deeper than 128 levels", "body",
               std::string(text.substr(0, 200)));
  } else {
    const bool accepted = nlohmann::json::accept(body.begin(), body.end());
    FUZZ_CHECK(parsed.has_value() == accepted, "body", std::string(rest));
    if (parsed) (void)std::get<nlohmann::json>(*parsed).dump();
  }
  return 0;
}
