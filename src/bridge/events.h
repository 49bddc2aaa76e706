#pragma once

// Events: a name and a JSON payload, addressed to a target. Pages subscribe through the "event"
// service; the registry remembers which web view listens to what and delivers each event by one
// fan-out script per web view. The shell raises its window events through the service, which is
// its event sink.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "platform/error.h"
#include "platform/worker_pool.h"
#include "shell/handle.h"
#include "shell/service.h"

namespace quizora::bridge {

// Every character alphabetic or numeric in the Unicode sense, or one of "-", "/", ":", "_".
// The empty name passes; text that is not UTF-8 does not.
bool valid_event_name(std::string_view name);

// The page's message for a bad `event` argument (after "invalid args `event` ...: ").
inline constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

enum class TargetKind { Any, AnyLabel, App, Window, Webview, WebviewWindow };

// Whom an event is for, or whom a subscription listens as. `label` is empty for the kinds
// without one.
struct EventTarget {
  TargetKind kind = TargetKind::Any;
  std::string label;

  static EventTarget any() { return {TargetKind::Any, {}}; }
  // Reads {"kind": ..., "label": ...}; the error is the reason, as the page reads it.
  static Result<EventTarget> from_json(const nlohmann::json& value);
  nlohmann::json to_json() const;
  bool operator==(const EventTarget&) const = default;
};

// Whether a subscription listening as `subscription` receives an event sent to `sent_to`.
bool target_matches(const EventTarget& sent_to, const EventTarget& subscription);

// How one emit is addressed.
struct Address {
  enum class Mode {
    Everyone,  // every subscription of the name
    Target,    // the subscriptions `target` matches
    Window,    // Window or WebviewWindow `label`, plus Any
    Webview,   // Webview or WebviewWindow `label`, plus Any
  };
  Mode mode = Mode::Everyone;
  EventTarget target;
  std::string label;

  static Address everyone() { return {}; }
  // A target of kind Any is the same as everyone.
  static Address to(EventTarget target);
  static Address window(std::string label) { return {Mode::Window, {}, std::move(label)}; }
  static Address webview(std::string label) { return {Mode::Webview, {}, std::move(label)}; }
};

bool reaches(const Address& address, const EventTarget& subscription);

// The page subscriptions of every web view and the native subscribers, under one lock, and the
// process-wide event id counter.
//
// Native handlers run on the emitting thread with the registry locked. Whatever they do to the
// registry meanwhile (emit, subscribe, unsubscribe) is queued and carried out once the running
// emit has finished. They must not wait for the main thread.
class EventRegistry {
 public:
  using NativeHandler = std::function<void(std::uint32_t id, const std::string& payload)>;
  // Hands the fan-out for one web view to that view; a failure stops the emit.
  using PageDelivery = std::function<Result<void>(const std::string& webview_label,
                                                  const std::vector<std::uint32_t>& ids)>;

  explicit EventRegistry(std::uint32_t first_id = 0) : next_id_(first_id) {}

  // The next event id; wraps at 2^32 and is never handed out twice in a row.
  std::uint32_t next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  void add_page(const std::string& webview_label, const std::string& event, EventTarget target,
                std::uint32_t id);
  // Removes the page subscriptions of `event` with `id`, in every web view.
  void remove_page(const std::string& event, std::uint32_t id);
  // Forgets every subscription of a web view (closed, or showing a new document).
  void drop_webview(const std::string& webview_label);

  std::uint32_t listen_native(const std::string& event, EventTarget target, NativeHandler handler);
  void unlisten_native(const std::string& event, std::uint32_t id);

  // Delivers to the page subscriptions the address reaches (through `deliver`, once per web view
  // with matching ids) and then to the matching native subscribers.
  Result<void> emit(const std::string& event, const Address& address,
                    const std::string& payload_json, PageDelivery deliver);

  // Whether a web view for which `alive` holds has a subscription of `event` listening as the
  // window `window_label` (Window or WebviewWindow; Any does not count).
  bool page_listens(const std::string& window_label, const std::string& event,
                    const std::function<bool(const std::string&)>& alive) const;

  // Page subscription ids of one web view for `event`, in subscription order.
  std::vector<std::uint32_t> page_ids(const std::string& webview_label,
                                      const std::string& event) const;

 private:
  struct Subscription {
    EventTarget target;
    std::uint32_t id;
  };
  struct NativeSubscriber {
    EventTarget target;
    std::shared_ptr<NativeHandler> handler;
  };

  // Runs `op` now, or queues it while this thread is inside a native handler.
  // Returns false when queued.
  template <class Op>
  bool run_or_queue(Op&& op);
  Result<void> emit_locked(const std::string& event, const Address& address,
                           const std::string& payload_json, const PageDelivery& deliver);

  mutable std::recursive_mutex lock_;
  bool busy_ = false;  // a native handler is running (on the thread holding the lock)
  std::deque<std::function<void()>> pending_;
  std::atomic<std::uint32_t> next_id_;
  // web view label -> event name -> subscriptions
  std::map<std::string, std::map<std::string, std::vector<Subscription>, std::less<>>, std::less<>>
      pages_;
  // event name -> id -> subscriber
  std::map<std::string, std::map<std::uint32_t, NativeSubscriber>, std::less<>> native_;
};

// The arguments of the event commands, read by the page's argument convention. Errors are the
// messages the page receives.
struct ListenArgs {
  std::string event;
  EventTarget target;
  std::uint32_t handler = 0;
};
struct UnlistenArgs {
  std::string event;
  std::uint32_t event_id = 0;
};
struct EmitArgs {
  EventTarget target;  // Any for "emit"
  std::string event;
  nlohmann::json payload;  // null when absent
};
Result<ListenArgs> listen_args(const Invoke& invoke);
Result<UnlistenArgs> unlisten_args(const Invoke& invoke);
// "emit_to" reads a target first; "emit" has none.
Result<EmitArgs> emit_args(const Invoke& invoke, bool with_target);

// The "event" service: the listen, unlisten, emit and emit_to commands (on the worker pool), the
// native emit forms, and the shell's event sink.
class EventService : public CommandGroup, public shell::EventSink {
 public:
  std::string_view name() const override { return "event"; }
  Result<void> initialise(shell::ShellHandle handle, const nlohmann::json& config) override;
  std::vector<shell::PageScript> page_scripts() const override;
  void window_event(shell::Window& window, shell::WindowEvent event) override;
  void webview_closed(shell::WebView& view) override;
  void page_started(shell::WebView& view) override;
  void loop_event(shell::LoopEvent event) override;
  bool handle_command(Invoke& invoke) override;

  // Native emit forms; a name that breaks the rule fails with
  // "only alphanumeric, '-', '/', ':', '_' permitted for event names: {name}".
  Result<void> emit_event(const std::string& event, const nlohmann::json& payload);
  Result<void> emit_to(const EventTarget& target, const std::string& event,
                       const nlohmann::json& payload);
  Result<void> emit_to_window(const std::string& window_label, const std::string& event,
                              const nlohmann::json& payload);
  Result<void> emit_to_webview(const std::string& webview_label, const std::string& event,
                               const nlohmann::json& payload);

  // shell::EventSink
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void emit_window_created(const std::string& label) override;
  void emit_webview_created(const std::string& label) override;
  void emit_window_event(const std::string& window_label, shell::WindowEvent event,
                         const nlohmann::json& payload) override;
  void emit_drop_event(shell::EventAddress address, const std::string& label,
                       shell::DropEvent event, const nlohmann::json& payload) override;
  bool page_listens(const std::string& window_label, shell::WindowEvent event) override;

  EventRegistry& registry() { return registry_; }

 private:
  void run_command(Invoke& invoke);
  // Answers the subscription's id through the call's resolver, from the main thread.
  void listen(const Invoke& invoke, const ListenArgs& args);
  Result<void> deliver(const std::string& event, const Address& address,
                       const nlohmann::json& payload);

  shell::ShellHandle shell_;
  EventRegistry registry_;
  // The event commands run here, one at a time in arrival order: emits a page sends back to
  // back reach the listeners in the order they were sent.
  platform::WorkerPool commands_{1};
};

}  // namespace quizora::bridge
