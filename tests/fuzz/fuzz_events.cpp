// Event names, targets and the arguments of the event commands, as pages send them. The first
// byte picks what the rest is:
//   0: an event name: a valid name is UTF-8, an ASCII name is valid exactly when it keeps to
//      letters, digits and "-/:_", and valid names stay valid when joined;
//   1: a target object (JSON): a target that reads writes back to JSON that reads the same,
//      and addressing an emit to it reaches exactly the subscriptions it matches;
//   2..5: the body of listen, unlisten, emit or emit_to (JSON, or bytes when it does not
//      parse): the arguments read, or the page gets a message it can be sent.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/events.h"
#include "check.h"

using namespace quizora;
using bridge::EventTarget;
using bridge::TargetKind;
using Json = nlohmann::json;

namespace {

bool valid_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool ascii_rule(std::string_view name) {
  for (unsigned char c : name) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

void check_name(const std::string& name) {
  const bool valid = bridge::valid_event_name(name);
  if (valid) FUZZ_CHECK(valid_utf8(name), "name", name);
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c < 0x80;
  if (ascii) FUZZ_CHECK(valid == ascii_rule(name), "name", name);
  // Any ASCII character outside the rule makes a name invalid, wherever it stands.
  if (valid) {
    for (unsigned char c : name) {
      FUZZ_CHECK(c >= 0x80 || ascii_rule(std::string(1, char(c))), "name", name);
    }
  }
  auto half = name.size() / 2;
  std::string a = name.substr(0, half), b = name.substr(half);
  if (bridge::valid_event_name(a) && bridge::valid_event_name(b)) {
    FUZZ_CHECK(valid, "name", name);
  }
}

const EventTarget kSubscriptions[] = {
    {TargetKind::Any, ""},         {TargetKind::AnyLabel, "main"},
    {TargetKind::App, ""},         {TargetKind::Window, "main"},
    {TargetKind::Webview, "main"}, {TargetKind::WebviewWindow, "main"},
    {TargetKind::Window, "other"}, {TargetKind::Webview, ""},
};

void check_target(const Json& value) {
  auto target = EventTarget::from_json(value);
  if (!target) {
    FUZZ_CHECK(valid_utf8(target.error().message), "message", target.error().message);
    return;
  }
  auto again = EventTarget::from_json(target->to_json());
  FUZZ_CHECK(again && *again == *target, "target", value.dump());
  const bool labelled = target->kind != TargetKind::Any && target->kind != TargetKind::App;
  FUZZ_CHECK(labelled || target->label.empty(), "target", value.dump());
  for (const auto& subscription : kSubscriptions) {
    FUZZ_CHECK(bridge::reaches(bridge::Address::to(*target), subscription) ==
                   bridge::target_matches(*target, subscription),
               "target", value.dump(), "subscription", subscription.to_json().dump());
    // A subscription listening as anyone hears every event; an event for anyone reaches all.
    FUZZ_CHECK(bridge::target_matches(*target, EventTarget::any()), "target", value.dump());
  }
}

void check_arguments(unsigned command, const std::string& text) {
  bridge::Invoke invoke;
  invoke.command = command == 2   ? "listen"
                   : command == 3 ? "unlisten"
                   : command == 4 ? "emit"
                                  : "emit_to";
  invoke.full_command = "plugin:event|" + invoke.command;
  if (Json::accept(text)) {
    invoke.body = Json::parse(text);
  } else {
    invoke.body = bridge::Bytes(text.begin(), text.end());
  }
  auto check_error = [&](const Error& e) {
    FUZZ_CHECK(valid_utf8(e.message), "body", text, "message", e.message);
    (void)Json(e.message).dump();  // the failure answer
  };
  std::string event;
  if (command == 2) {
    auto args = bridge::listen_args(invoke);
    if (!args) return check_error(args.error());
    event = args->event;
    FUZZ_CHECK(EventTarget::from_json(args->target.to_json()).value() == args->target, "body",
               text);
  } else if (command == 3) {
    auto args = bridge::unlisten_args(invoke);
    if (!args) return check_error(args.error());
    event = args->event;
    const Json& id = std::get<Json>(invoke.body)["eventId"];
    FUZZ_CHECK(id.is_number_integer() && id == args->event_id, "body", text);
  } else {
    auto args = bridge::emit_args(invoke, command == 5);
    if (!args) return check_error(args.error());
    event = args->event;
    if (command == 4) FUZZ_CHECK(args->target == EventTarget::any(), "body", text);
    (void)args->payload.dump();
  }
  FUZZ_CHECK(bridge::valid_event_name(event), "body", text, "event", event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned what = data[0] % 6;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (what == 0) {
    check_name(rest);
  } else if (what == 1) {
    if (Json::accept(rest)) check_target(Json::parse(rest));
  } else {
    check_arguments(what, rest);
  }
  return 0;
}
