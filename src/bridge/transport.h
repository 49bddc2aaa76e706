#pragma once

// The native side of the command transport: requests arriving on the "ipc" scheme and on the
// "ipc" script message handler become `CommandRequest`s, are checked and dispatched to their
// command group, and their single answer goes back the way they came.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/access.h"
#include "bridge/channel_fetch.h"
#include "bridge/command.h"
#include "platform/error.h"
#include "platform/url.h"

namespace quizora::shell {
class Shell;
struct WebView;
}  // namespace quizora::shell

namespace quizora::bridge {

// The scheme of the HTTP path, the scheme of the application's own pages, and the name of the
// message handler of the message path (in the shell's isolated script world).
constexpr std::string_view kCommandScheme = "ipc";
constexpr std::string_view kAppScheme = "kite";
constexpr std::string_view kMessageHandler = "ipc";

struct CommandRequest {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  platform::Url origin;
  CommandBody body;
  HeaderMap headers;
  std::string invoke_key;
};

// An HTTP answer of the transport itself, before anything is dispatched.
struct HttpFailure {
  int status;
  std::string body;
};

// The parts of an "ipc" request that the headers decide (method checks done by the caller).
// `body` is read only once the headers have passed: see `read_body`.
struct HttpRequestHead {
  std::string command;
  std::string content_type;  // the media type, parameters removed
  std::string invoke_key;
  platform::Url origin;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  HeaderMap headers;
};

// Builds the request head from the URL path and the headers, stopping at the first failure
// with the message the page receives.
Result<HttpRequestHead> parse_request_head(std::string_view path, const HeaderMap& headers);
// Decodes the body by the request's content type.
Result<CommandBody> parse_request_body(const std::string& content_type, Bytes bytes);

// The most a request body may hold. Raw bodies are what a page hands over to be written or
// decoded (a file's or an image's bytes: tens of MiB as a rule, a few hundred at most), JSON
// bodies a command's arguments. The engine's copy of a body and ours are both in this process
// while it is read, so the bound keeps one call below about twice as much.
inline constexpr std::size_t kMaxRequestBody = std::size_t(256) << 20;

// A request body as far as the first read gave it: the whole of a small body, as most are, or
// the start of a larger one, which `read_body_rest` reads on.
struct BodyStart {
  Bytes bytes;
  bool complete = false;
};
Result<BodyStart> read_body_start(GInputStream* stream);
// Reads the rest of a body into `bytes`, failing with "the request body is larger than ..." once
// it passes `limit`, without holding more than `limit` bytes to find that out. Blocks until the
// stream ends: a worker's job.
Result<Bytes> read_body_rest(GInputStream* stream, Bytes bytes,
                             std::size_t limit = kMaxRequestBody);

// Hands a call to its command group: whether the group knows the command. What the handler
// throws ends here: the call gets "the command failed: {what}" through `resolver` (unless it was
// answered already) and the log one record.
bool hand_over(CommandGroup& group, Invoke& invoke, const Resolver& resolver);

// Parses an unsigned 32-bit decimal callback id: an optional "+", then digits only.
std::optional<std::uint32_t> parse_callback_id(std::string_view text);

// A message-path wire record.
struct WireRecord {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  nlohmann::json payload;
  HeaderMap headers;
  bool custom_protocol_ipc_blocked = false;
  std::string invoke_key;
};
Result<WireRecord> parse_wire_record(std::string_view text);
// The error callback id of a record that did not parse, where its text still shows one: a
// member "error" of the outermost object whose value is an unsigned 32-bit number.
std::optional<std::uint32_t> readable_error_id(std::string_view text);

// A message as the bridge's own script world posts it: the origin of the document whose
// window.ipc was handed the record, a line feed, then the record. None when it is not one.
struct PostedMessage {
  std::string_view origin;
  std::string_view record;
};
std::optional<PostedMessage> parse_posted_message(std::string_view text);

// Counts page requests dropped for a wrong invoke key and words what standard error gets: a line
// for the first at once, then at most one a second, with the number dropped since the last.
class DroppedRequests {
 public:
  using Clock = std::chrono::steady_clock;
  // One more dropped at `now`: the line to write now, if one is due.
  std::optional<std::string> drop(Clock::time_point now);
  // The line for those not reported yet, if any.
  std::optional<std::string> flush(Clock::time_point now);

 private:
  std::string take(Clock::time_point now);
  std::optional<Clock::time_point> last_;
  std::size_t unreported_ = 0;
};

// A command name split into its service and the command the service sees; no service for an
// application command.
struct CommandName {
  std::optional<std::string> service;
  std::string command;
};
CommandName split_command(std::string_view full);

// Where a message-path answer that is big or binary goes: through a channel when the HTTP path
// works.
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  // Returns false when it cannot take the answer, which is then evaluated directly (and left
  // as it was); when it returns true, `answer` may have been moved from.
  virtual bool send(shell::WebView& view, std::uint32_t id, CommandResponse& answer) = 0;
};

// The command groups calls are handed to, found by the name their command gives.
class CommandGroups {
 public:
  // A group of a name already there replaces it.
  void add(CommandGroup& group);
  CommandGroup* find(std::string_view name) const;
  const std::vector<CommandGroup*>& all() const { return groups_; }

 private:
  std::vector<CommandGroup*> groups_;
};

// Installs the transport into the shell, before its first window: the schemes, the message
// handler and the bridge's page scripts.
class Transport {
 public:
  // `groups` are services of `shell`; `invoke_key` is the key every call of the pages carries.
  Transport(shell::Shell& shell, std::shared_ptr<const AccessAuthority> authority,
            ChannelSender& channels, CommandGroups groups, std::string invoke_key);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  // Fails when one of the command groups is not the service the shell hosts under its name.
  Result<void> install();

  // The common core of both paths; `sink` receives the single answer on any thread.
  void dispatch(shell::WebView& view, CommandRequest request, Resolver::Sink sink);

 private:
  // What a request's key, origin and command decide, before anything reads its body.
  struct Admission {
    std::optional<std::vector<const settings::CapabilityGrant*>> grants;
    bool refused = false;  // the access check applies and found no grant
  };
  // None when the key does not match (the request is dropped, and counted for stderr).
  std::optional<Admission> admit(const shell::WebView& view, const std::string& command,
                                 const platform::Url& origin, const std::string& key);
  void run(shell::WebView& view, CommandRequest request, Admission admission, Resolver resolver);
  void handle_http(shell::WebView& view, WebKitURISchemeRequest* request);
  // Sets `request` to null once it is finished or handed on.
  void serve_http(shell::WebView& view, WebKitURISchemeRequest*& request);
  struct Upload;
  // Main thread, once a worker has read the body of a large request; as `serve_http`.
  void finish_upload(Upload& upload, WebKitURISchemeRequest*& request);
  void handle_message(shell::WebView& view, std::string_view text);
  void serve_message(shell::WebView& view, const PostedMessage& posted);
  void report_dropped();
  void answer_by_script(const std::string& webview_label, CommandResponse answer,
                        std::uint32_t callback, std::uint32_t error, bool channel_allowed);

  shell::Shell& shell_;
  std::shared_ptr<const AccessAuthority> authority_;
  ChannelSender& channels_;
  CommandGroups groups_;
  std::string invoke_key_;
  std::string transport_script_;
  DroppedRequests dropped_;
  guint dropped_flush_ = 0;  // the source that reports the rest of a burst
};

}  // namespace quizora::bridge
