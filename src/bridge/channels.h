#pragma once

// Channels: how the native side hands a body of any size to a page callback. Small bodies are
// evaluated in the page directly; larger ones wait in a per-web-view queue and the page fetches
// them over the "ipc" scheme with "plugin:__KITE_CHANNEL__|fetch". Page channels (a callback the
// page passes as an argument, "__CHANNEL__:{id}") carry any number of indexed messages and an
// end record.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/channel_fetch.h"
#include "bridge/command.h"
#include "bridge/transport.h"
#include "platform/error.h"
#include "shell/handle.h"
#include "shell/service.h"

namespace quizora::bridge {

// JSON text shorter than this, and raw bytes shorter than kDirectBytesLimit, are evaluated
// directly; anything larger goes through the queue and one fetch.
inline constexpr std::size_t kDirectJsonLimit = 8192;
inline constexpr std::size_t kDirectBytesLimit = 1024;
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

using ChannelBody = std::variant<JsonAnswer, RawAnswer>;

// Where data ids come from. They are drawn from the system's random source, so that one document
// cannot guess the ids of bodies parked for another; tests count instead.
using DataIdSource = std::function<std::uint32_t()>;
std::uint32_t random_data_id();

// Draws ids from `source` until one that `waiting` does not hold.
std::uint32_t take_data_id(const DataIdSource& source,
                           const std::map<std::uint32_t, ChannelBody>& waiting);

// The bodies waiting to be fetched, per web view, under one lock.
class ChannelQueue {
 public:
  explicit ChannelQueue(DataIdSource ids = random_data_id) : ids_(std::move(ids)) {}

  std::uint32_t store(const std::string& webview_label, ChannelBody body);
  // Removes and returns a body; each can be taken once.
  std::optional<ChannelBody> take(const std::string& webview_label, std::uint32_t id);
  // Forgets everything of a web view.
  void drop(const std::string& webview_label);

 private:
  std::mutex lock_;
  DataIdSource ids_;
  std::map<std::string, std::map<std::uint32_t, ChannelBody>, std::less<>> views_;
};

// The script that hands `body` to the page callback `callback` of a web view: the value itself
// when small, else a fetch of the body, which is parked in `queue` for that. With `index`, the
// value reaches the callback as a page channel message { message, index }. Fails, storing
// nothing, when a JSON body is not valid JSON.
Result<std::string> channel_script(ChannelQueue& queue, const std::string& webview_label,
                                   std::uint32_t callback, ChannelBody body,
                                   std::optional<std::uint32_t> index = std::nullopt);
// The end record of a page channel that sent `count` messages.
std::string channel_end_script(std::uint32_t callback, std::uint32_t count);

// Reads "__CHANNEL__:{id}" (an optional "+" before the decimal id). The error is the argument
// message: "invalid channel value `{value}`, expected a string in the `__CHANNEL__:ID` format".
Result<std::uint32_t> parse_channel_value(std::string_view value);

// What page channels share: the queue, and the way a script reaches a web view (posted to the
// main thread in production).
struct ChannelHub {
  using Evaluate = std::function<void(const std::string& webview_label, std::string script)>;
  ChannelQueue queue;
  Evaluate evaluate;
};

// The native end of one page channel, bound to the calling web view. Copies share one message
// counter; when the last copy goes, the end record is sent. Usable from any thread.
class PageChannel {
 public:
  PageChannel(std::shared_ptr<ChannelHub> hub, std::string webview_label, std::uint32_t callback);

  std::uint32_t callback() const { return state_->callback; }
  const std::string& webview_label() const { return state_->webview; }
  void send(const nlohmann::json& message);
  void send_bytes(Bytes bytes);

 private:
  struct State {
    std::shared_ptr<ChannelHub> hub;
    std::string webview;
    std::uint32_t callback;
    std::atomic<std::uint32_t> sent{0};
    ~State();
  };
  void deliver(ChannelBody body);
  std::shared_ptr<State> state_;
};

// The service "__KITE_CHANNEL__": its one command "fetch" hands out parked bodies. It is also
// the transport's channel sender for large message-path answers.
class ChannelService : public CommandGroup, public ChannelSender {
 public:
  std::string_view name() const override { return "__KITE_CHANNEL__"; }
  Result<void> initialise(shell::ShellHandle handle, const nlohmann::json& config) override;
  void window_event(shell::Window& window, shell::WindowEvent event) override;
  void webview_closed(shell::WebView& view) override;
  void page_started(shell::WebView& view) override;
  bool handle_command(Invoke& invoke) override;

  // Main thread: the transport's answer to callback `id`, through a channel.
  bool send(shell::WebView& view, std::uint32_t id, CommandResponse& answer) override;

  // The page channel passed as argument `key` of a command, bound to the calling web view.
  Result<PageChannel> channel_argument(const Invoke& invoke, std::string_view key) const;

  ChannelHub& hub() { return *hub_; }

 private:
  std::shared_ptr<ChannelHub> hub_ = std::make_shared<ChannelHub>();
};

}  // namespace quizora::bridge
