/*
 * Carries events from pages, native callers and the shell to whoever subscribed. Page commands go
 * through handle_command to the one-thread pool, where run_command reads the arguments and changes
 * the registry or calls deliver; the native and sink forms call deliver on the caller's own
 * thread. Deliver turns the payload into text once, and the registry picks the subscriptions the
 * address reaches, hands page ids back for a script on the main thread, then runs native handlers.
 * The registry's lock, busy flag and queue tie these paths together. Initialise must come first,
 * as commands, emits and page_listens use the shell handle it stores.
 */
#include "bridge/events.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/args.h"
#include "bridge/commands/window_ops.h"
#include "bridge/scripts.h"
#include "shell/shell.h"

namespace quizora::bridge {
namespace {

using Json = nlohmann::json;

// One row per target kind. The labelled flag drives both directions of the JSON form: whether
// from_json demands a label and whether to_json writes one.
struct KindName {
  TargetKind kind;
  std::string_view name;
  bool labelled;
};
constexpr KindName kKinds[] = {
    {TargetKind::Any, "Any", false},        {TargetKind::AnyLabel, "AnyLabel", true},
    {TargetKind::App, "App", false},        {TargetKind::Window, "Window", true},
    {TargetKind::Webview, "Webview", true}, {TargetKind::WebviewWindow, "WebviewWindow", true},
};

// A kind without a row falls back to the first one, Any, so a new enumerator needs a row in the
// table or it is written out as Any.
const KindName& kind_info(TargetKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds[0];
}

// A required argument that must be an unsigned 32-bit integer; any other value is refused with
// an argument error that describes it (see describe_json). (The JSON library's own conversion
// would turn -1 into 4294967295 and 1.5 into 1.)
Result<std::uint32_t> u32_arg(const Invoke& invoke, std::string_view key) {
  auto value = detail::argument(invoke, key, true);
  if (!value) return std::unexpected(value.error());
  const Json& v = **value;
  // The sign is tested before the unsigned read, because -1 read as 64-bit unsigned would be huge
  // rather than negative. So 4294967295 passes, 4294967296 fails the range test, and 1.5 fails at
  // once because it is stored as a float.
  if (v.is_number_integer() && (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) &&
      v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  // A whole number out of range is a bad value, anything else a bad type: -1 gives "invalid value:
  // integer `-1`, expected u32", while 1.5 or a string takes the second form.
  std::string reason = v.is_number_integer()
                           ? "invalid value: integer `" + v.dump() + "`, expected u32"
                           : "invalid type: " + describe_json(v) + ", expected u32";
  return std::unexpected(detail::invalid_argument(invoke, key, reason));
}

// The type is checked before the text is read, since get<std::string> throws on a value that is
// not a string. The name rule comes last and has its own fixed message.
Result<std::string> event_arg(const Invoke& invoke) {
  auto value = detail::argument(invoke, "event", true);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(detail::invalid_argument(
        invoke, "event", "invalid type: " + describe_json(**value) + ", expected a string"));
  }
  std::string name = (*value)->get<std::string>();
  if (!valid_event_name(name)) {
    return std::unexpected(detail::invalid_argument(invoke, "event", kEventNameRule));
  }
  return name;
}

// The error from from_json is only the reason; invalid_argument ties it to this call and to the
// argument `target`.
Result<EventTarget> target_arg(const Invoke& invoke) {
  auto value = detail::argument(invoke, "target", true);
  if (!value) return std::unexpected(value.error());
  auto target = EventTarget::from_json(**value);
  if (!target) {
    return std::unexpected(detail::invalid_argument(invoke, "target", target.error().message));
  }
  return target;
}

// An absent payload becomes JSON null, so listeners get a null payload rather than the emit being
// refused.
Result<Json> payload_arg(const Invoke& invoke) {
  auto payload = optional_arg<Json>(invoke, "payload");
  if (!payload) return std::unexpected(payload.error());
  return payload->value_or(Json(nullptr));
}

}  // namespace

// Arguments are read one by one and the first bad one ends the reading, so a call with both a bad
// event and a bad handler hears only about the event.
Result<ListenArgs> listen_args(const Invoke& invoke) {
  auto event = event_arg(invoke);
  if (!event) return std::unexpected(event.error());
  auto target = target_arg(invoke);
  if (!target) return std::unexpected(target.error());
  auto handler = u32_arg(invoke, "handler");
  if (!handler) return std::unexpected(handler.error());
  return ListenArgs{std::move(*event), std::move(*target), *handler};
}

Result<UnlistenArgs> unlisten_args(const Invoke& invoke) {
  auto event = event_arg(invoke);
  if (!event) return std::unexpected(event.error());
  auto id = u32_arg(invoke, "eventId");
  if (!id) return std::unexpected(id.error());
  return UnlistenArgs{std::move(*event), *id};
}

// Without a target, args.target keeps its default kind Any, which Address::to later turns into
// everyone; run_command therefore needs no separate path for "emit". When there is a target, its
// error is reported ahead of one in the event name.
Result<EmitArgs> emit_args(const Invoke& invoke, bool with_target) {
  EmitArgs args;
  if (with_target) {
    auto target = target_arg(invoke);
    if (!target) return std::unexpected(target.error());
    args.target = std::move(*target);
  }
  auto event = event_arg(invoke);
  if (!event) return std::unexpected(event.error());
  args.event = std::move(*event);
  auto payload = payload_arg(invoke);
  if (!payload) return std::unexpected(payload.error());
  args.payload = std::move(*payload);
  return args;
}

namespace {

// The native counterpart of event_arg's check: same rule, but the message quotes the offending
// name and mentions no command argument.
Result<void> check_native_name(const std::string& event) {
  if (valid_event_name(event)) return {};
  return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + event);
}

}  // namespace

bool valid_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  // ICU's macros index with int32_t, so the length is clamped and then compared: a name too long
  // for that type is refused instead of being checked only in part.
  int32_t length = static_cast<int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
  if (static_cast<std::size_t>(length) != name.size()) return false;
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Reads one whole code point and moves i past it; ill-formed UTF-8 gives a negative c. The
    // loop thus steps by characters, not bytes, and an accented letter is judged as one letter.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (u_isUAlphabetic(c)) continue;
    // Digits in the wide sense: decimal digits of any script, letter-like numbers such as Roman
    // numeral signs, and others such as "½". A space or a dot matches none of the tests, so "a.b"
    // is refused at its second character.
    int8_t type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
      continue;
    }
    return false;
  }
  return true;
}

// Fields are checked in order: object, kind, then label if the kind has one. {"kind":"Window"}
// fails with "missing field `label`", while {"kind":"App","label":"x"} is accepted and its label
// dropped, which keeps label empty for kinds without one.
Result<EventTarget> EventTarget::from_json(const Json& value) {
  if (!value.is_object()) {
    return fail("invalid type: " + describe_json(value) + ", expected a target object");
  }
  auto kind = value.find("kind");
  if (kind == value.end()) return fail("missing field `kind`");
  const KindName* info = nullptr;
  if (kind->is_string()) {
    for (const auto& k : kKinds) {
      if (k.name == kind->get_ref<const std::string&>()) info = &k;
    }
  }
  if (!info) {
    // A string is shown without JSON quotes; any other value is shown as its JSON text, so a kind
    // of 5 reads as "unknown variant `5`".
    std::string seen = kind->is_string() ? kind->get<std::string>() : kind->dump();
    return fail("unknown variant `" + seen +
                "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
                "`WebviewWindow`");
  }
  EventTarget target{info->kind, {}};
  if (info->labelled) {
    auto label = value.find("label");
    if (label == value.end()) return fail("missing field `label`");
    if (!label->is_string()) {
      return fail("invalid type: " + describe_json(*label) + ", expected a string");
    }
    target.label = label->get<std::string>();
  }
  return target;
}

Json EventTarget::to_json() const {
  const KindName& info = kind_info(kind);
  Json out = {{"kind", info.name}};
  if (info.labelled) out["label"] = label;
  return out;
}

// Any on either side matches everything. Otherwise App pairs only with App, and the labelled kinds
// need equal labels. AnyLabel on either side then stands for each labelled kind, but Window,
// Webview and WebviewWindow do not stand for one another: an event sent to Window "main" reaches
// AnyLabel "main" and not WebviewWindow "main".
bool target_matches(const EventTarget& sent_to, const EventTarget& subscription) {
  if (subscription.kind == TargetKind::Any || sent_to.kind == TargetKind::Any) return true;
  const bool same_label = subscription.label == sent_to.label;
  const TargetKind s = subscription.kind;
  switch (sent_to.kind) {
    case TargetKind::AnyLabel:
      return same_label && (s == TargetKind::AnyLabel || s == TargetKind::Window ||
                            s == TargetKind::Webview || s == TargetKind::WebviewWindow);
    case TargetKind::Window:
    case TargetKind::Webview:
    case TargetKind::WebviewWindow:
      return same_label && (s == TargetKind::AnyLabel || s == sent_to.kind);
    case TargetKind::App:
      return s == TargetKind::App;
    case TargetKind::Any:
      return true;
  }
  return false;
}

Address Address::to(EventTarget target) {
  if (target.kind == TargetKind::Any) return everyone();
  return {Mode::Target, std::move(target), {}};
}

// The Window and Webview modes are not the same as a target of that kind. In Window mode "main"
// reaches Window "main", WebviewWindow "main" and Any, but not AnyLabel "main"; as a target,
// Window "main" reaches AnyLabel and leaves WebviewWindow out. Swapping one form for the other
// changes who hears the event.
bool reaches(const Address& address, const EventTarget& subscription) {
  switch (address.mode) {
    case Address::Mode::Everyone:
      return true;
    case Address::Mode::Target:
      return target_matches(address.target, subscription);
    case Address::Mode::Window:
    case Address::Mode::Webview: {
      if (subscription.kind == TargetKind::Any) return true;
      TargetKind own =
          address.mode == Address::Mode::Window ? TargetKind::Window : TargetKind::Webview;
      return (subscription.kind == own || subscription.kind == TargetKind::WebviewWindow) &&
             subscription.label == address.label;
    }
  }
  return false;
}

// --- Registry ---

template <class Op>
bool EventRegistry::run_or_queue(Op&& op) {
  // Callers must hold lock_. As the flag is up only while the lock's holder runs native handlers,
  // seeing it set here means the call came from inside one, through the recursive lock.
  if (busy_) {
    pending_.emplace_back(std::forward<Op>(op));
    return false;
  }
  op();
  return true;
}

void EventRegistry::add_page(const std::string& webview_label, const std::string& event,
                             EventTarget target, std::uint32_t id) {
  std::lock_guard guard(lock_);
  // The operation may run after this call has returned, so it captures its own copies of the
  // strings and the target, never references to the parameters. The other registry operations do
  // the same.
  run_or_queue([this, webview_label, event, target = std::move(target), id] {
    pages_[webview_label][event].push_back({target, id});
  });
}

void EventRegistry::remove_page(const std::string& event, std::uint32_t id) {
  std::lock_guard guard(lock_);
  run_or_queue([this, event, id] {
    // Only the id and event name are given, so every web view is searched. Lists and views left
    // empty are erased too, so pages_ holds no view without subscriptions; erase returns the next
    // position, which keeps the loop valid.
    for (auto view = pages_.begin(); view != pages_.end();) {
      auto& events = view->second;
      if (auto entry = events.find(event); entry != events.end()) {
        std::erase_if(entry->second, [id](const Subscription& s) { return s.id == id; });
        if (entry->second.empty()) events.erase(entry);
      }
      view = events.empty() ? pages_.erase(view) : std::next(view);
    }
  });
}

void EventRegistry::drop_webview(const std::string& webview_label) {
  std::lock_guard guard(lock_);
  run_or_queue([this, webview_label] { pages_.erase(webview_label); });
}

std::uint32_t EventRegistry::listen_native(const std::string& event, EventTarget target,
                                           NativeHandler handler) {
  // The id is drawn before the operation runs, so a handler that subscribes gets its id at once
  // even though the subscription itself waits in the queue.
  std::uint32_t id = next_id();
  std::lock_guard guard(lock_);
  run_or_queue([this, event, target = std::move(target), id,
                handler = std::make_shared<NativeHandler>(std::move(handler))] {
    native_[event][id] = {target, handler};
  });
  return id;
}

// When called from inside a handler, the removal waits for the running emit to finish, so a
// handler already picked for that emit is still called once more.
void EventRegistry::unlisten_native(const std::string& event, std::uint32_t id) {
  std::lock_guard guard(lock_);
  run_or_queue([this, event, id] {
    if (auto entry = native_.find(event); entry != native_.end()) {
      entry->second.erase(id);
      if (entry->second.empty()) native_.erase(entry);
    }
  });
}

Result<void> EventRegistry::emit(const std::string& event, const Address& address,
                                 const std::string& payload_json, PageDelivery deliver) {
  std::lock_guard guard(lock_);
  // An emit made from inside a native handler returns success before anything is delivered, and
  // its later result is discarded. Running it at once would nest handlers inside one another.
  if (busy_) {
    pending_.emplace_back([this, event, address, payload_json, deliver = std::move(deliver)] {
      (void)emit_locked(event, address, payload_json, deliver);
    });
    return {};
  }
  Result<void> result = emit_locked(event, address, payload_json, deliver);
  // Whatever the handlers asked for meanwhile, in the order they asked.
  while (!pending_.empty()) {
    // Taken off the queue before it runs, because a queued emit may call handlers that add more at
    // the back. If handlers queue A and B, and A's own handlers queue C, the order is A, B, C;
    // handlers that always emit again keep this loop going.
    auto op = std::move(pending_.front());
    pending_.pop_front();
    op();
  }
  return result;
}

// Needs lock_ held. Web views come first, in label order, then native subscribers in id order. A
// failed page delivery returns at once, so the remaining web views and all native handlers miss
// the event, while views served earlier have already had it.
Result<void> EventRegistry::emit_locked(const std::string& event, const Address& address,
                                        const std::string& payload_json,
                                        const PageDelivery& deliver) {
  for (const auto& [label, events] : pages_) {
    auto entry = events.find(event);
    if (entry == events.end()) continue;
    std::vector<std::uint32_t> ids;
    for (const auto& s : entry->second) {
      // All matching ids of one web view are gathered into a single delivery. With subscriptions 3
      // and 7 reached and 5 not, the view gets one call with {3, 7}.
      if (reaches(address, s.target)) ids.push_back(s.id);
    }
    if (ids.empty()) continue;
    if (auto delivered = deliver(label, ids); !delivered) return delivered;
  }

  auto entry = native_.find(event);
  if (entry == native_.end()) return {};
  // The matching handlers are chosen before the first is called, and the shared pointers keep each
  // one alive without copying the function object.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<NativeHandler>>> handlers;
  for (const auto& [id, subscriber] : entry->second) {
    if (reaches(address, subscriber.target)) handlers.emplace_back(id, subscriber.handler);
  }
  // From here, what handlers ask of the registry on this thread is queued by run_or_queue and
  // emit. Other threads wait for the lock instead, so a slow handler holds up their registry
  // calls.
  busy_ = true;
  for (const auto& [id, handler] : handlers) (*handler)(id, payload_json);
  // Queued work runs with the flag down: an emit queued by a handler may call handlers again.
  busy_ = false;
  return {};
}

// The predicate is asked only about views with a matching subscription, and it runs with the
// registry locked. The first live match ends the search.
bool EventRegistry::page_listens(const std::string& window_label, const std::string& event,
                                 const std::function<bool(const std::string&)>& alive) const {
  std::lock_guard guard(lock_);
  for (const auto& [label, events] : pages_) {
    auto entry = events.find(event);
    if (entry == events.end()) continue;
    bool listens = std::any_of(entry->second.begin(), entry->second.end(), [&](const auto& s) {
      return (s.target.kind == TargetKind::Window || s.target.kind == TargetKind::WebviewWindow) &&
             s.target.label == window_label;
    });
    if (listens && alive(label)) return true;
  }
  return false;
}

std::vector<std::uint32_t> EventRegistry::page_ids(const std::string& webview_label,
                                                   const std::string& event) const {
  std::lock_guard guard(lock_);
  // An unknown web view or event gives an empty list; the lookups use find, which adds no entry to
  // the maps.
  std::vector<std::uint32_t> ids;
  if (auto view = pages_.find(webview_label); view != pages_.end()) {
    if (auto entry = view->second.find(event); entry != view->second.end()) {
      for (const auto& s : entry->second) ids.push_back(s.id);
    }
  }
  return ids;
}

// --- Service ---

Result<void> EventService::initialise(shell::ShellHandle handle, const nlohmann::json&) {
  // Kept for listen, deliver and page_listens, which look up web views or post to the main thread
  // through it. The configuration is not used.
  shell_ = handle;
  return {};
}

std::vector<shell::PageScript> EventService::page_scripts() const {
  return {{scripts::service_script(scripts::event_unregister_listener())}};
}

// Only destruction matters here: each web view still listed in the window loses its subscriptions.
// Dropping a label that webview_closed has already dropped does nothing.
void EventService::window_event(shell::Window& window, shell::WindowEvent event) {
  if (event != shell::WindowEvent::Destroyed) return;
  for (const auto& view : window.webviews) registry_.drop_webview(view->label);
}

void EventService::webview_closed(shell::WebView& view) { registry_.drop_webview(view.label); }

void EventService::page_started(shell::WebView& view) {
  // The listener records of the old document are gone with it; keeping its subscriptions would
  // make the window wait for a close-requested listener that no longer exists.
  registry_.drop_webview(view.label);
}

void EventService::loop_event(shell::LoopEvent event) {
  if (event == shell::LoopEvent::Exit) commands_.close(shell::kLoopClosed);
}

// Returning false leaves the call untouched for an unknown command. Returning true means it was
// moved to the pool, not that it has been answered or has succeeded.
bool EventService::handle_command(Invoke& invoke) {
  const std::string& c = invoke.command;
  if (c != "listen" && c != "unlisten" && c != "emit" && c != "emit_to") return false;
  // Taken before the call is moved into the job, since the resolver moves along with it. The
  // reference c points into the call as well and must not be read after that move.
  auto failed = invoke.resolver.failure_answer();
  commands_.submit([this, invoke = std::move(invoke)]() mutable { run_command(invoke); },
                   std::move(failed));
  return true;
}

void EventService::run_command(Invoke& invoke) {
  const Resolver& resolver = invoke.resolver;
  // Serves the commands with nothing to return: success resolves with null, failure rejects with
  // the message. A "listen" that reads its arguments does not use it, because its answer is the id
  // and comes later from the main thread.
  auto answer = [&](const Result<void>& done) {
    if (done) {
      resolver.resolve(nullptr);
    } else {
      resolver.reject(done.error().message);
    }
  };

  if (invoke.command == "listen") {
    auto args = listen_args(invoke);
    if (!args) return resolver.reject(args.error().message);
    listen(invoke, *args);
  } else if (invoke.command == "unlisten") {
    auto args = unlisten_args(invoke);
    if (!args) return answer(std::unexpected(args.error()));
    // Removing an id that is not registered changes nothing, and the page still gets null.
    registry_.remove_page(args->event, args->event_id);
    answer({});
  } else {
    auto args = emit_args(invoke, invoke.command == "emit_to");
    if (!args) return answer(std::unexpected(args.error()));
    answer(deliver(args->event, Address::to(args->target), args->payload));
  }
}

void EventService::listen(const Invoke& invoke, const ListenArgs& args) {
  std::uint32_t id = registry_.next_id();
  // The id is built into the script and also stored in the registry, and emit_call later names
  // listeners by it, so both sides must get the same one.
  std::string script = scripts::listen_script(args.event, args.target.to_json(), args.handler, id);
  // Registered here, so that the event commands after this one find it, and only then posted
  // for evaluation, which answers. A new document starting in the web view in between drops
  // the subscription and gets a listener record that no delivery names, as a late answer does.
  registry_.add_page(invoke.webview_label, args.event, args.target, id);
  shell::Shell* shell = &shell_.shell();
  commands::answer_on_main(shell_, invoke.resolver,
                           [this, shell, label = invoke.webview_label, event = args.event, id,
                            script = std::move(script)]() mutable -> Result<nlohmann::json> {
                             // Looked up again on the main thread, as the web view may have closed
                             // since the command arrived. In that case the registration made above
                             // is undone, so no entry stays behind for a view that is gone, and
                             // the call fails with kReplyLost.
                             shell::WebView* view = shell->webview(label);
                             if (!view) {
                               registry_.remove_page(event, id);
                               return fail(shell::kReplyLost);
                             }
                             shell::queue_script(*view, std::move(script));
                             return id;
                           });
}

// The common end of all emits, from pages, native callers and the shell. It does not check the
// name: event_arg or check_native_name must have passed it already.
Result<void> EventService::deliver(const std::string& event, const Address& address,
                                   const nlohmann::json& payload) {
  // Our own serialiser (the library's text): the fan-out scripts take it without checking it
  // again, once per web view reached.
  std::string payload_json = json_text(payload, Json::error_handler_t::replace);
  shell::ShellHandle shell = shell_;
  // Captures copies because the registry may queue the whole emit and call this after deliver has
  // returned; the inner step copies the label and shell handle again, as it may be posted and run
  // later still.
  auto to_page = [shell, event, payload_json](
                     const std::string& label,
                     const std::vector<std::uint32_t>& ids) -> Result<void> {
    auto call = scripts::emit_call(event, payload_json, ids, true);
    if (!call) return std::unexpected(call.error());
    auto evaluate = [shell, label, call = std::move(*call)]() mutable {
      // A web view that has closed by the time this runs is skipped without an error.
      if (shell::WebView* view = shell.shell().webview(label)) {
        shell::queue_script(*view, std::move(call));
      }
    };
    // The result travels back through emit_locked, where a failure ends the fan-out. Success says
    // nothing about whether the script has run in the page.
    return shell.main_thread().run_or_post(std::move(evaluate),
                                           shell::MainThread::OnceClosed::Fail);
  };
  return registry_.emit(event, address, payload_json, std::move(to_page));
}

// A bad name fails here, before the payload is serialised or the registry locked; the three forms
// below begin with the same check.
Result<void> EventService::emit_event(const std::string& event, const nlohmann::json& payload) {
  if (auto ok = check_native_name(event); !ok) return ok;
  return deliver(event, Address::everyone(), payload);
}

// Follows the target rules, so Window "main" here reaches AnyLabel "main" listeners but not
// WebviewWindow "main"; emit_to_window with "main" does the reverse.
Result<void> EventService::emit_to(const EventTarget& target, const std::string& event,
                                   const nlohmann::json& payload) {
  if (auto ok = check_native_name(event); !ok) return ok;
  return deliver(event, Address::to(target), payload);
}

Result<void> EventService::emit_to_window(const std::string& window_label, const std::string& event,
                                          const nlohmann::json& payload) {
  if (auto ok = check_native_name(event); !ok) return ok;
  return deliver(event, Address::window(window_label), payload);
}

Result<void> EventService::emit_to_webview(const std::string& webview_label,
                                           const std::string& event,
                                           const nlohmann::json& payload) {
  if (auto ok = check_native_name(event); !ok) return ok;
  return deliver(event, Address::webview(webview_label), payload);
}

namespace {

// The names the pages know the shell's window events by.
const std::string& window_event_name(shell::WindowEvent event) {
  // Static, so the returned references outlive the call. Both emit_window_event and page_listens
  // take names from here, which keeps the name asked about equal to the name sent.
  static const std::string kCloseRequested = "kite://close-requested",
                           kDestroyed = "kite://destroyed", kFocused = "kite://focus",
                           kBlurred = "kite://blur", kMoved = "kite://move",
                           kResized = "kite://resize", kScaleFactorChanged = "kite://scale-change",
                           kThemeChanged = "kite://theme-changed";
  switch (event) {
    case shell::WindowEvent::CloseRequested:
      return kCloseRequested;
    case shell::WindowEvent::Destroyed:
      return kDestroyed;
    case shell::WindowEvent::Focused:
      return kFocused;
    case shell::WindowEvent::Blurred:
      return kBlurred;
    case shell::WindowEvent::Moved:
      return kMoved;
    case shell::WindowEvent::Resized:
      return kResized;
    case shell::WindowEvent::ScaleFactorChanged:
      return kScaleFactorChanged;
    case shell::WindowEvent::ThemeChanged:
      return kThemeChanged;
  }
  return kDestroyed;  // not reached: every kind is named above
}

const std::string& drop_event_name(shell::DropEvent event) {
  static const std::string kEnter = "kite://drag-enter", kOver = "kite://drag-over",
                           kDrop = "kite://drag-drop", kLeave = "kite://drag-leave";
  switch (event) {
    case shell::DropEvent::Enter:
      return kEnter;
    case shell::DropEvent::Over:
      return kOver;
    case shell::DropEvent::Drop:
      return kDrop;
    case shell::DropEvent::Leave:
      return kLeave;
  }
  return kLeave;  // not reached: every kind is named above
}

}  // namespace

// The sink's methods return nothing, so a failed emit, whether from a bad name or a failed
// delivery, is dropped here and in the forms below.
void EventService::emit(const std::string& event, const nlohmann::json& payload) {
  (void)emit_event(event, payload);
}

// The nested braces make a JSON object, {"label": ...}, sent to every subscription of the name
// whatever its target.
void EventService::emit_window_created(const std::string& label) {
  (void)emit_event("kite://window-created", {{"label", label}});
}

void EventService::emit_webview_created(const std::string& label) {
  (void)emit_event("kite://webview-created", {{"label", label}});
}

void EventService::emit_window_event(const std::string& window_label, shell::WindowEvent event,
                                     const nlohmann::json& payload) {
  (void)emit_to_window(window_label, window_event_name(event), payload);
}

void EventService::emit_drop_event(shell::EventAddress address, const std::string& label,
                                   shell::DropEvent kind, const nlohmann::json& payload) {
  const std::string& event = drop_event_name(kind);
  // The address decides which matching rules apply. For label "main", AnyLabel goes by target and
  // reaches AnyLabel, Window, Webview and WebviewWindow listeners of that label; the Window case
  // leaves out AnyLabel and Webview, and the Webview case leaves out AnyLabel and Window.
  // Listeners as Any hear all three.
  switch (address) {
    case shell::EventAddress::AnyLabel:
      (void)emit_to(EventTarget{TargetKind::AnyLabel, label}, event, payload);
      break;
    case shell::EventAddress::Window:
      (void)emit_to_window(label, event, payload);
      break;
    case shell::EventAddress::Webview:
      (void)emit_to_webview(label, event, payload);
      break;
  }
}

bool EventService::page_listens(const std::string& window_label, shell::WindowEvent event) {
  // Only web views that still exist count: one whose page closed it has no listener left.
  return registry_.page_listens(
      window_label, window_event_name(event),
      [this](const std::string& label) { return shell_.shell().webview(label) != nullptr; });
}

}  // namespace quizora::bridge
