#pragma once

// One page command as a command group receives it, the resolver through which it answers, and
// the command group itself.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bridge/json.h"
#include "platform/reusing_allocator.h"
#include "settings/capabilities.h"
#include "shell/service.h"

namespace quizora::bridge {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// Request bodies and raw answers: their large buffers reuse memory (see reusing_allocator.h).
using Bytes = std::vector<std::uint8_t, platform::ReusingAllocator<std::uint8_t>>;
// A call's arguments: JSON, or raw bytes.
using CommandBody = std::variant<nlohmann::json, Bytes>;

struct JsonAnswer {
  std::string text;  // serialised JSON, "null" for no value
  // Set by `of`: the text is our own serialiser's output, JSON by construction, so the bridge
  // does not check it again. Text from elsewhere (a raw handler, the page) leaves this false and
  // is checked in full before it reaches a script.
  bool serialised = false;

  static JsonAnswer of(const nlohmann::json& value, nlohmann::json::error_handler_t handler =
                                                        nlohmann::json::error_handler_t::strict) {
    return JsonAnswer{json_text(value, handler), true};
  }
};
struct RawAnswer {
  Bytes bytes;
  // Set instead of `bytes` for bytes that something else keeps and never changes (an image's
  // pixels): the answer shares them rather than copying them for each call.
  std::shared_ptr<const std::vector<std::uint8_t>> shared = nullptr;

  std::span<const std::uint8_t> view() const {
    if (shared) return *shared;
    return bytes;
  }
};
struct FailureAnswer {
  nlohmann::json value;  // as a rule a message string
};
using CommandResponse = std::variant<JsonAnswer, RawAnswer, FailureAnswer>;

// What a call gets when every copy of its resolver is gone without an answer.
inline constexpr const char* kNoAnswer = "the command ended without an answer";

// Delivers the first answer given to it and ignores the rest; usable from any thread. A call
// whose last copy goes unanswered (a handler that dropped it) gets the failure `kNoAnswer`,
// on the thread that dropped it.
class Resolver {
 public:
  using Sink = std::function<void(CommandResponse)>;
  Resolver() = default;
  explicit Resolver(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void respond(CommandResponse response) const;
  // A string that is not UTF-8 (a file name, say) reaches the page with U+FFFD in place of
  // the bytes that are not, as failures and event payloads do.
  void resolve(const nlohmann::json& value) const {
    respond(JsonAnswer::of(value, nlohmann::json::error_handler_t::replace));
  }
  void resolve_json_text(std::string text) const { respond(JsonAnswer{std::move(text)}); }
  void resolve_bytes(Bytes bytes) const { respond(RawAnswer{std::move(bytes)}); }
  void resolve_shared_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes) const {
    respond(RawAnswer{{}, std::move(bytes)});
  }
  void reject(nlohmann::json value) const { respond(FailureAnswer{std::move(value)}); }
  // The failure answer of a worker job that threw (or was refused): rejects the call with
  // "the command failed: {text}".
  std::function<void(std::string)> failure_answer() const {
    return [copy = *this](std::string text) { copy.reject("the command failed: " + text); };
  }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    State(const State&) = delete;
    ~State();
    std::mutex lock;
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

// A call handed to a command group: `command` is the part after "|".
struct Invoke {
  std::string full_command;
  std::string command;
  std::string window_label;
  std::string webview_label;
  CommandBody body;
  HeaderMap headers;
  // The grants that admitted the call, in the access authority's tables (which the transport
  // keeps for as long as it runs).
  std::vector<const settings::CapabilityGrant*> grants;
  Resolver resolver;
};

// A service that answers the page commands of its group, the group its name names.
class CommandGroup : public shell::Service {
 public:
  // A page command of the group. Returns false for a command it does not know (and leaves
  // `invoke` as it was); otherwise it answers through `invoke.resolver` exactly once, now or
  // later from any thread, and may take `invoke` over: the caller does not use it again.
  virtual bool handle_command(Invoke& invoke) {
    (void)invoke;
    return false;
  }
};

}  // namespace quizora::bridge
