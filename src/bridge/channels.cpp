/*
 * Carries command answers and channel messages to a page by evaluating callback scripts in its web
 * view. Small bodies are written into the script; larger ones are parked in a queue under the web
 * view's label and a random id, and the script has the page fetch them with a command that hands
 * each out once. Page channels share a hub with the service and can deliver only after initialise
 * has set its evaluate function. Parked bodies are dropped when their web view closes, its window
 * is destroyed or a new page starts.
 */
#include "bridge/channels.h"

#include <random>
#include <span>
#include <utility>

#include "bridge/args.h"
#include "bridge/scripts.h"
#include "platform/z85.h"
#include "shell/shell.h"

namespace quizora::bridge {
namespace {

using Json = nlohmann::json;

using scripts::run_callback;

// "{ message: {value}, index: {index} }" for a page channel, else the value itself.
std::string message_value(std::string value, std::optional<std::uint32_t> index) {
  if (!index) return value;
  return "{ message: " + value + ", index: " + std::to_string(*index) + " }";
}

// Takes a label instead of a web view because the view may close before the task runs; it is
// looked up on the main thread at that moment.
void evaluate_on_main(shell::ShellHandle shell, const std::string& label, std::string script) {
  auto run = [shell, label, script = std::move(script)]() mutable {
    // A web view that has gone takes its deliveries with it.
    if (shell::WebView* view = shell.shell().webview(label)) {
      shell::queue_script(*view, std::move(script));
    }
  };
  (void)shell.main_thread().run_or_post(std::move(run), shell::MainThread::OnceClosed::Run);
}

}  // namespace

// --- Queue ---

std::uint32_t random_data_id() {
  std::uint32_t id = 0;
  // A view of the id's own storage, so filling the bytes fills the id; 0 is a possible result.
  auto bytes = std::as_writable_bytes(std::span(&id, 1));
  // The system's random source does not fail once the process has started (the invoke key
  // came from it); should it, the library's random device stands in.
  if (!platform::random_bytes(bytes)) id = static_cast<std::uint32_t>(std::random_device{}());
  return id;
}

// Draws until an id is free: with 7 waiting and a source giving 7, 7, 9, the result is 9. The
// source must come to a free id in the end, or the loop does not finish.
std::uint32_t take_data_id(const DataIdSource& source,
                           const std::map<std::uint32_t, ChannelBody>& waiting) {
  std::uint32_t id;
  do {
    id = source();
  } while (waiting.contains(id));
  return id;
}

std::uint32_t ChannelQueue::store(const std::string& webview_label, ChannelBody body) {
  // Held from choosing the id to storing the body, so two threads cannot settle on the same id for
  // one web view.
  std::lock_guard guard(lock_);
  auto& waiting = views_[webview_label];
  std::uint32_t id = take_data_id(ids_, waiting);
  waiting.emplace(id, std::move(body));
  return id;
}

// Finding and erasing happen under one lock, so a body is given out at most once. An id is looked
// up only among the bodies of the given web view.
std::optional<ChannelBody> ChannelQueue::take(const std::string& webview_label, std::uint32_t id) {
  std::lock_guard guard(lock_);
  auto view = views_.find(webview_label);
  if (view == views_.end()) return std::nullopt;
  auto entry = view->second.find(id);
  if (entry == view->second.end()) return std::nullopt;
  // Moved out first, since erase destroys the entry.
  ChannelBody body = std::move(entry->second);
  view->second.erase(entry);
  return body;
}

void ChannelQueue::drop(const std::string& webview_label) {
  std::lock_guard guard(lock_);
  views_.erase(webview_label);
}

// --- Scripts ---

namespace {

// Checked before anything is parked: a fetched body that is not JSON would fail the page's fetch
// and send its transport onto the slower path for good. Our own serialiser's text is JSON.
Result<void> check_body(const JsonAnswer& json, std::uint32_t callback) {
  // The cheap flag is tested first, which spares text from our own serialiser a second parse.
  if (!json.serialised && !scripts::is_json_text(json.text)) {
    return fail("the answer for callback " + std::to_string(callback) + " is not valid JSON");
  }
  return {};
}

// channel_script for a body that has passed check_body.
std::string checked_channel_script(ChannelQueue& queue, const std::string& webview_label,
                                   std::uint32_t callback, ChannelBody body,
                                   std::optional<std::uint32_t> index) {
  if (auto* json = std::get_if<JsonAnswer>(&body)) {
    // The limit is exclusive: a text of exactly kDirectJsonLimit bytes is parked.
    if (json->text.size() < kDirectJsonLimit) {
      return run_callback(
          callback, message_value(scripts::json_expression(json->text, json->serialised), index));
    }
  } else {
    auto bytes = std::get<RawAnswer>(body).view();
    if (bytes.size() < kDirectBytesLimit) {
      // Bytes 1, 2 and 255 become new Uint8Array([1,2,255]).buffer, so the callback gets an
      // ArrayBuffer. Decimal text is several times longer than the bytes, which suits small bodies
      // only.
      std::string buffer = "new Uint8Array(" + Json(bytes).dump() + ").buffer";
      return run_callback(callback, message_value(std::move(buffer), index));
    }
  }
  std::uint32_t data_id = queue.store(webview_label, std::move(body));
  // "response" goes in as a script expression, not as a JSON string: it stands for the fetched
  // body inside the fetch script.
  return scripts::channel_fetch(data_id, run_callback(callback, message_value("response", index)));
}

}  // namespace

// Fails before anything is parked, so a refused body leaves nothing in the queue. Raw bytes need
// no check.
Result<std::string> channel_script(ChannelQueue& queue, const std::string& webview_label,
                                   std::uint32_t callback, ChannelBody body,
                                   std::optional<std::uint32_t> index) {
  if (auto* json = std::get_if<JsonAnswer>(&body)) {
    if (auto checked = check_body(*json, callback); !checked) {
      return std::unexpected(checked.error());
    }
  }
  return checked_channel_script(queue, webview_label, callback, std::move(body), index);
}

// Messages are numbered from 0, so the count is the index that follows the last one: after three
// messages, 0 to 2, the end carries 3.
std::string channel_end_script(std::uint32_t callback, std::uint32_t count) {
  return run_callback(callback, "{ end: true, index: " + std::to_string(count) + " }");
}

// "__CHANNEL__:7" gives 7; a wrong prefix and an unreadable id get the same error, which quotes
// the whole value.
Result<std::uint32_t> parse_channel_value(std::string_view value) {
  auto invalid = [&] {
    return fail("invalid channel value `" + std::string(value) +
                "`, expected a string in the `__CHANNEL__:ID` format");
  };
  if (!value.starts_with(kChannelPrefix)) return invalid();  // not a channel string
  auto id = parse_callback_id(value.substr(kChannelPrefix.size()));
  if (!id) return invalid();  // not a channel id
  return *id;
}

// --- Page channels ---

PageChannel::PageChannel(std::shared_ptr<ChannelHub> hub, std::string webview_label,
                         std::uint32_t callback)
    : state_(std::make_shared<State>()) {
  state_->hub = std::move(hub);
  state_->webview = std::move(webview_label);
  state_->callback = callback;
}

// Runs when the last holder of the shared state lets go, on whichever thread that is; the evaluate
// function set by the service moves the work to the main thread. A channel that sent nothing still
// ends, with index 0.
PageChannel::State::~State() {
  if (hub && hub->evaluate) hub->evaluate(webview, channel_end_script(callback, sent.load()));
}

void PageChannel::send(const nlohmann::json& message) {
  // Invalid UTF-8 in a string is replaced instead of making the serialiser throw.
  deliver(JsonAnswer::of(message, Json::error_handler_t::replace));
}

void PageChannel::send_bytes(Bytes bytes) { deliver(RawAnswer{std::move(bytes)}); }

void PageChannel::deliver(ChannelBody body) {
  State& s = *state_;
  // Taken atomically, so concurrent senders get different indexes. Their scripts may be evaluated
  // in another order; the index is what tells the page the order of sending.
  std::uint32_t index = s.sent.fetch_add(1);
  auto script = channel_script(s.hub->queue, s.webview, s.callback, std::move(body), index);
  if (script && s.hub->evaluate) s.hub->evaluate(s.webview, std::move(*script));
}

// --- Service ---

Result<void> ChannelService::initialise(shell::ShellHandle handle, const nlohmann::json&) {
  // The handle is captured by value because channels keep the hub, and with it this function,
  // beyond this call.
  hub_->evaluate = [handle](const std::string& label, std::string script) {
    evaluate_on_main(handle, label, std::move(script));
  };
  return {};
}

void ChannelService::window_event(shell::Window& window, shell::WindowEvent event) {
  if (event != shell::WindowEvent::Destroyed) return;
  // A destroyed window takes its web views along, so the bodies of each are dropped here.
  for (const auto& view : window.webviews) hub_->queue.drop(view->label);
}

void ChannelService::webview_closed(shell::WebView& view) { hub_->queue.drop(view.label); }

void ChannelService::page_started(shell::WebView& view) {
  // Bodies parked for the old document would never be fetched: its callbacks are gone.
  hub_->queue.drop(view.label);
}

bool ChannelService::handle_command(Invoke& invoke) {
  // The name arrives here without the service prefix that kChannelFetch carries. True means the
  // command was dealt with, even when it was rejected.
  if (invoke.command != "fetch") return false;
  auto header = invoke.headers.find(kChannelIdHeader);
  std::optional<std::uint32_t> id;
  // An id that does not parse is reported like a missing header.
  if (header != invoke.headers.end()) id = parse_callback_id(header->second);
  if (!id) {
    invoke.resolver.reject("missing channel id header");
    return true;
  }
  // The label comes from the invoke, not from the page's header. Fetching the same id a second
  // time ends in "data not found".
  auto body = hub_->queue.take(invoke.webview_label, *id);
  if (!body) {
    invoke.resolver.reject("data not found");
    return true;
  }
  if (auto* json = std::get_if<JsonAnswer>(&*body)) {
    invoke.resolver.respond(std::move(*json));
  } else {
    invoke.resolver.respond(std::move(std::get<RawAnswer>(*body)));
  }
  return true;
}

// False leaves the answer untouched, so the caller can still send it another way; true means it
// has been moved from. The script is queued straight on the view, without the hop to the main
// thread that page channels make.
bool ChannelService::send(shell::WebView& view, std::uint32_t id, CommandResponse& answer) {
  // The answer is taken (not copied: it may be large) only once it is known to go this way.
  ChannelBody body;
  if (auto* json = std::get_if<JsonAnswer>(&answer)) {
    if (!check_body(*json, id)) return false;
    body = std::move(*json);
  } else if (auto* raw = std::get_if<RawAnswer>(&answer)) {
    body = std::move(*raw);
  } else {
    return false;  // failures are always evaluated directly
  }
  // No index, so the callback gets the bare value and not a numbered message. The text was checked
  // above, which is why the result is used without a test.
  Result<std::string> script =
      checked_channel_script(hub_->queue, view.label, id, std::move(body), std::nullopt);
  shell::queue_script(view, std::move(*script));
  return true;
}

// The channel is bound to the calling web view and shares the hub, so it may outlive the invoke.
// Once made, it sends its end script when released, even if it was not used.
Result<PageChannel> ChannelService::channel_argument(const Invoke& invoke,
                                                     std::string_view key) const {
  auto value = detail::argument(invoke, key, true);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(detail::invalid_argument(
        invoke, key, "invalid type: " + (*value)->dump() + ", expected a string"));
  }
  auto id = parse_channel_value((*value)->get_ref<const std::string&>());
  if (!id) return std::unexpected(detail::invalid_argument(invoke, key, id.error().message));
  return PageChannel(hub_, invoke.webview_label, *id);
}

}  // namespace quizora::bridge
