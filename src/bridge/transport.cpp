#include "bridge/transport.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <sys/mman.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <type_traits>
#include <utility>

#include "bridge/json.h"
#include "bridge/scripts.h"
#include "platform/gobject.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "shell/service.h"
#include "shell/shell.h"

namespace quizora::bridge {
namespace {

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "type/subtype" in lower case, parameters dropped; none when the text is not a media type.
std::optional<std::string> media_type(std::string_view value) {
  std::string_view essence = trim(value.substr(0, value.find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view type = essence.substr(0, slash), subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return std::nullopt;
  return lower(essence);
}

const std::string* header(const HeaderMap& headers, std::string_view name) {
  auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

Result<std::uint32_t> id_header(const HeaderMap& headers, std::string_view name,
                                std::string_view what) {
  const std::string* value = header(headers, name);
  if (!value) return fail("missing " + std::string(name) + " header");
  if (!is_visible_ascii(*value)) {
    return fail("Kite " + std::string(what) + " header value must be a string");
  }
  auto id = parse_callback_id(*value);
  if (!id) return fail("Kite " + std::string(what) + " header value must be a numeric string");
  return *id;
}

// Line and column (1-based) just past the end of `text`, as a JSON parser reports them.
std::string end_position(std::string_view text) {
  std::size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::optional<std::uint32_t> json_u32(const nlohmann::json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xffffffffu) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= 0xffffffffLL) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

// A failure value as the page receives it. Handlers' messages may carry bytes that are not
// UTF-8 (a path, a tool's output); they are replaced rather than failing the answer.
std::string failure_text(const FailureAnswer& failure) {
  return json_text(failure.value, nlohmann::json::error_handler_t::replace);
}

SoupMessageHeaders* cors_headers() {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Kite-Response");
  return headers;
}

// Finishes an "ipc" exchange; takes over the request's reference and the body's.
void finish(WebKitURISchemeRequest* request, int status, SoupMessageHeaders* headers,
            GBytes* body) {
  shell::assert_main_thread("finishing an ipc exchange");
  auto owned = platform::GRef<WebKitURISchemeRequest>::adopt(request);
  auto bytes = platform::GRef<GBytes>::adopt(body);
  auto stream = platform::GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = platform::GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text,
                 SoupMessageHeaders* headers = cors_headers()) {
  if (!text.empty() || status != 200) {
    soup_message_headers_replace(headers, "Content-Type", "text/plain");
  }
  finish(request, status, headers, g_bytes_new(text.data(), text.size()));
}

constexpr std::string_view kLogFile = "src/bridge/transport";

// Runs `serve` on an "ipc" exchange; `serve` sets its pointer to null once it has finished the
// exchange or handed it on. What it throws is logged and, while the exchange is still ours,
// answered: an exchange never finished would stay in the engine for good.
template <class Serve>
void guard_exchange(WebKitURISchemeRequest* request, Serve&& serve) {
  try {
    serve(request);
  } catch (...) {
    std::string what = platform::report_exception(kLogFile, "an ipc request");
    if (request) finish_text(request, 500, "the request failed: " + what);
  }
}

template <class T>
const T& held(const T& storage) {
  return storage;
}
template <class T>
const T& held(const std::shared_ptr<T>& storage) {
  return *storage;
}

// A GBytes that owns `storage` (a string or a byte vector, or a share of one) and reads its
// bytes where they are.
template <class Storage>
GBytes* bytes_taking(Storage&& storage) {
  auto* owned = new std::decay_t<Storage>(std::forward<Storage>(storage));
  const auto& bytes = held(*owned);
  return g_bytes_new_with_free_func(
      bytes.data(), bytes.size(),
      +[](gpointer data) { delete static_cast<std::decay_t<Storage>*>(data); }, owned);
}

// The answer sink of an "ipc" exchange: finishes it on the main thread with the answer (status
// 200, the answer's content type and "Kite-Response"). Takes over the request's reference.
Resolver::Sink http_sink(WebKitURISchemeRequest* request, shell::MainThread& main) {
  return [request, &main](CommandResponse answer) {
    // The answer's own storage becomes the response body: it is not copied on the way.
    auto respond = [request, answer = std::move(answer)]() mutable {
      SoupMessageHeaders* headers = cors_headers();
      GBytes* body;
      bool ok = true;
      const char* type = "application/json";
      if (auto* json = std::get_if<JsonAnswer>(&answer)) {
        body = bytes_taking(std::move(json->text));
      } else if (auto* raw = std::get_if<RawAnswer>(&answer)) {
        body = raw->shared ? bytes_taking(std::move(raw->shared))
                           : bytes_taking(std::move(raw->bytes));
        type = "application/octet-stream";
      } else {
        body = bytes_taking(failure_text(std::get<FailureAnswer>(answer)));
        ok = false;
      }
      soup_message_headers_append(headers, "Content-Type", type);
      soup_message_headers_append(headers, "Kite-Response", ok ? "ok" : "error");
      finish(request, 200, headers, body);
    };
    // Finished on the main thread: at once when the answer comes there (on the exit path too),
    // else through the queue. A post refused because the loop has closed leaves the request to
    // the exiting process, as the engine's objects are released on the main thread only.
    (void)main.run_or_post(std::move(respond), shell::MainThread::OnceClosed::Run);
  };
}

Result<std::size_t> read_some(GInputStream* stream, std::uint8_t* into, std::size_t size) {
  platform::GUnique<GError> error;
  gssize n = g_input_stream_read(stream, into, size, nullptr, platform::out(error));
  if (n < 0) return fail(platform::message_of(error, "the request body could not be read"));
  return static_cast<std::size_t>(n);
}

// A line for standard error, when there is one.
void write_line(const std::optional<std::string>& line) {
  if (line) std::fprintf(stderr, "%s\n", line->c_str());
}

// The addresses that recur in every call (the page's origin and address) parsed once each: the
// URL parser is pure, so a remembered result is the result. Per thread, and forgotten in one go
// when many different ones have come by.
Result<platform::Url> parse_url(std::string_view text) {
  thread_local std::map<std::string, Result<platform::Url>, std::less<>> parsed;
  auto it = parsed.find(text);
  if (it == parsed.end()) {
    if (parsed.size() >= 256) parsed.clear();
    it = parsed.emplace(std::string(text), platform::Url::parse(text)).first;
  }
  return it->second;
}

Result<HttpRequestHead> parse_head(std::string_view path, HeaderMap headers);

}  // namespace

std::optional<std::uint32_t> parse_callback_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<HttpRequestHead> parse_request_head(std::string_view path, const HeaderMap& headers) {
  return parse_head(path, headers);
}

namespace {

// parse_request_head, taking over the headers.
Result<HttpRequestHead> parse_head(std::string_view path, HeaderMap headers) {
  HttpRequestHead head;
  if (path.starts_with('/')) path.remove_prefix(1);
  head.command = platform::sanitize_utf8(platform::percent_decode(path));

  const std::string* type = header(headers, "Content-Type");
  if (!type || !is_visible_ascii(*type)) {
    head.content_type = "application/octet-stream";
  } else if (auto parsed = media_type(*type)) {
    head.content_type = *parsed;
  } else {
    return fail("unknown content type");
  }

  const std::string* key = header(headers, "Kite-Invoke-Key");
  if (!key) return fail("missing Kite-Invoke-Key header");
  if (!is_visible_ascii(*key)) return fail("Kite invoke key header value must be a string");
  head.invoke_key = *key;

  const std::string* origin = header(headers, "Origin");
  if (!origin) return fail("missing Origin header");
  if (!is_visible_ascii(*origin)) return fail("Origin header value must be a string");
  auto url = parse_url(*origin);
  if (!url) return fail("Origin header is not a valid URL");
  head.origin = std::move(*url);

  auto callback = id_header(headers, "Kite-Callback", "callback");
  if (!callback) return std::unexpected(callback.error());
  head.callback = *callback;
  auto error = id_header(headers, "Kite-Error", "error");
  if (!error) return std::unexpected(error.error());
  head.error = *error;

  if (head.content_type != "application/octet-stream" && head.content_type != "application/json") {
    return fail("content type " + head.content_type + " is not implemented");
  }
  head.headers = std::move(headers);
  return head;
}

std::unexpected<Error> too_deep() {
  return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

}  // namespace

Result<CommandBody> parse_request_body(const std::string& content_type, Bytes bytes) {
  if (content_type == "application/octet-stream") return CommandBody(std::move(bytes));
  if (bytes.empty()) return CommandBody(nlohmann::json::object());
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (json_nesting_exceeds(text, kMaxJsonDepth)) return too_deep();
  try {
    return CommandBody(json_parse(text));
  } catch (const nlohmann::json::exception& e) {
    return fail(platform::sanitize_utf8(e.what()));
  }
}

// Request bodies are read into the vector that becomes the command's argument. Their size is not
// known beforehand: no Content-Length arrives and the engine's body stream cannot seek. A body
// that ends within the first piece costs one copy of the exact size, on the main thread. A larger
// one is read on a worker straight into the vector, whose address space is reserved in large
// steps: pages are touched only as the body fills them, and the bytes are seldom moved to a
// larger buffer (never below 64 MiB). The reservation asks for huge pages: a fresh mapping
// faulted in 4 KiB at a time made a 16 MiB body take about 8 ms to read, against about 2 ms.

namespace {

// Asks for huge pages over the vector's reserved space past what it holds.
void advise_huge_pages(Bytes& bytes) {
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  auto first = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size());
  auto start = (first + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.capacity()) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

Result<BodyStart> read_body_start(GInputStream* stream) {
  constexpr std::size_t kFirst = 16 * 1024;
  if (!stream) return BodyStart{{}, true};
  std::uint8_t first[kFirst];
  std::size_t used = 0;
  while (used < kFirst) {
    auto n = read_some(stream, first + used, kFirst - used);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return BodyStart{Bytes(first, first + used), true};
    used += *n;
  }
  return BodyStart{Bytes(first, first + used), false};
}

Result<Bytes> read_body_rest(GInputStream* stream, Bytes bytes, std::size_t limit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kMinStep = 16 * 1024, kMaxStep = 4 * kMiB;
  std::size_t used = bytes.size();
  bytes.reserve(std::min(std::max(used, kMiB), limit));
  while (used < limit) {
    if (bytes.size() == used) {
      std::size_t want = std::min(used + std::clamp(used, kMinStep, kMaxStep), limit);
      if (want > bytes.capacity()) {
        bytes.reserve(std::min(std::max(want, used < 64 * kMiB ? 64 * kMiB : 2 * used), limit));
        advise_huge_pages(bytes);
      }
      bytes.resize(want);
    }
    auto n = read_some(stream, bytes.data() + used, bytes.size() - used);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  bytes.resize(used);
  if (used < limit) return bytes;
  // At the bound, one byte more says whether the body goes past it.
  std::uint8_t probe;
  auto n = read_some(stream, &probe, 1);
  if (!n) return std::unexpected(n.error());
  if (used == limit && *n == 0) return bytes;
  return fail("the request body is larger than " + (limit % kMiB == 0
                                                        ? std::to_string(limit / kMiB) + " MiB"
                                                        : std::to_string(limit) + " bytes"));
}

bool hand_over(CommandGroup& group, Invoke& invoke, const Resolver& resolver) {
  try {
    return group.handle_command(invoke);
  } catch (...) {
    // `invoke` may have been taken over: the resolver is the caller's own copy.
    const std::string what = "the " + std::string(group.name()) + " command handler";
    resolver.reject("the command failed: " + platform::report_exception(kLogFile, what));
    return true;
  }
}

namespace {

bool valid_header(std::string_view name, std::string_view value) {
  return is_token(name) && is_visible_ascii(value);
}

// The library's words for JSON text that JsonReader refused: the page is shown them. The
// parser quotes what it read last, which may end inside a UTF-8 sequence; the message goes to
// the page as a JSON string.
std::unexpected<Error> json_error(std::string_view text) {
  try {
    const auto value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(platform::sanitize_utf8(e.what()));
  }
  // Not reached: the reader refuses only what the library refuses.
  return fail("the text is not JSON");
}

}  // namespace

Result<WireRecord> parse_wire_record(std::string_view text) {
  // The record itself is one level around its payload and options.
  if (json_nesting_exceeds(text, kMaxJsonDepth + 1)) return too_deep();
  // One pass, each member kept as its value; a repeated name's last value wins, as in any
  // JSON object. Their types are checked after, in the record's order.
  std::optional<nlohmann::json> cmd, callback, error, payload, options, key;
  JsonReader in(text);
  if (!in.open_object()) {
    nlohmann::json value;
    if (!JsonReader(text).document(value)) return json_error(text);
    return fail("invalid type: expected a struct" + end_position(text));
  }
  std::string name;
  std::optional<nlohmann::json> ignored;
  for (auto next = in.member(name, true); next != JsonReader::Member::Closed;
       next = in.member(name, false)) {
    if (next == JsonReader::Member::Bad) return json_error(text);
    std::optional<nlohmann::json>& slot = name == "cmd"                   ? cmd
                                          : name == "callback"            ? callback
                                          : name == "error"               ? error
                                          : name == "payload"             ? payload
                                          : name == "options"             ? options
                                          : name == "__KITE_INVOKE_KEY__" ? key
                                                                          : ignored;
    if (!in.value(slot.emplace())) return json_error(text);
  }
  if (!in.end()) return json_error(text);

  auto missing = [&](const char* field) {
    return fail(std::string("missing field `") + field + "`" + end_position(text));
  };
  auto invalid = [&](const char* field, const char* expected) {
    return fail(std::string("invalid type for field `") + field + "`: expected " + expected +
                end_position(text));
  };
  WireRecord out;
  if (!cmd) return missing("cmd");
  if (!cmd->is_string()) return invalid("cmd", "a string");
  out.command = std::move(cmd->get_ref<std::string&>());
  for (auto [field, value, id] : {std::tuple{"callback", &callback, &out.callback},
                                  std::tuple{"error", &error, &out.error}}) {
    if (!*value) return missing(field);
    auto number = json_u32(**value);
    if (!number) return invalid(field, "an integer between 0 and 4294967295");
    *id = *number;
  }
  if (!payload) return missing("payload");
  out.payload = std::move(*payload);
  if (options && !options->is_null()) {
    if (!options->is_object()) return invalid("options", "an object");
    if (auto h = options->find("headers"); h != options->end() && !h->is_null()) {
      if (!h->is_object()) return invalid("headers", "an object");
      for (auto& [header, value] : h->items()) {
        if (!value.is_string() || !valid_header(header, value.get_ref<const std::string&>())) {
          return fail("invalid header `" + header + "` `" +
                      (value.is_string() ? value.get<std::string>() : value.dump()) + "`");
        }
        out.headers.emplace(header, std::move(value.get_ref<std::string&>()));
      }
    }
    if (auto b = options->find("customProtocolIpcBlocked"); b != options->end() && !b->is_null()) {
      if (!b->is_boolean()) return invalid("customProtocolIpcBlocked", "a boolean");
      out.custom_protocol_ipc_blocked = b->get<bool>();
    }
  }
  if (!key) return missing("__KITE_INVOKE_KEY__");
  if (!key->is_string()) return invalid("__KITE_INVOKE_KEY__", "a string");
  out.invoke_key = std::move(key->get_ref<std::string&>());
  return out;
}

std::optional<std::uint32_t> readable_error_id(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      const std::size_t start = ++i;
      for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size()) return std::nullopt;
      if (depth != 1 || text.substr(start, i - start) != "error") continue;
      std::size_t at = text.find_first_not_of(" \t\r\n", i + 1);
      if (at == std::string_view::npos || text[at] != ':') continue;
      at = text.find_first_not_of(" \t\r\n", at + 1);
      if (at == std::string_view::npos) return std::nullopt;
      const std::size_t end = std::min(text.find_first_not_of("0123456789", at), text.size());
      // A number with a fraction or an exponent is not an id.
      if (end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
        continue;
      }
      if (auto id = parse_callback_id(text.substr(at, end - at))) return id;
    }
  }
  return std::nullopt;
}

std::optional<PostedMessage> parse_posted_message(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  return PostedMessage{text.substr(0, end), text.substr(end + 1)};
}

std::optional<std::string> DroppedRequests::drop(Clock::time_point now) {
  ++unreported_;
  if (last_ && now - *last_ < std::chrono::seconds(1)) return std::nullopt;
  return take(now);
}

std::optional<std::string> DroppedRequests::flush(Clock::time_point now) {
  if (unreported_ == 0) return std::nullopt;
  return take(now);
}

std::string DroppedRequests::take(Clock::time_point now) {
  last_ = now;
  const std::size_t count = std::exchange(unreported_, 0);
  if (count == 1) return "quizora: a page request was dropped because its invoke key did not match";
  return "quizora: " + std::to_string(count) +
         " page requests were dropped because their invoke key did not match";
}

CommandName split_command(std::string_view full) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!full.starts_with(kPrefix)) return {std::nullopt, std::string(full)};
  std::string_view rest = full.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {std::string(rest), ""};
  std::string_view command = rest.substr(bar + 1);
  return {std::string(rest.substr(0, bar)), std::string(command.substr(0, command.find('|')))};
}

void CommandGroups::add(CommandGroup& group) {
  std::erase_if(groups_, [&](const CommandGroup* g) { return g->name() == group.name(); });
  groups_.push_back(&group);
}

CommandGroup* CommandGroups::find(std::string_view name) const {
  for (CommandGroup* group : groups_) {
    if (group->name() == name) return group;
  }
  return nullptr;
}

Transport::Transport(shell::Shell& shell, std::shared_ptr<const AccessAuthority> authority,
                     ChannelSender& channels, CommandGroups groups, std::string invoke_key)
    : shell_(shell),
      authority_(std::move(authority)),
      channels_(channels),
      groups_(std::move(groups)),
      invoke_key_(std::move(invoke_key)) {
  nlohmann::json origins = nlohmann::json::array();
  for (const auto& origin : authority_->key_origins()) {
    auto& parts = origins.emplace_back(nlohmann::json::array());
    for (const auto& part : origin) parts.push_back(part ? nlohmann::json(*part) : nullptr);
  }
  transport_script_ = scripts::transport(invoke_key_, origins);
}

Transport::~Transport() {
  if (dropped_flush_) g_source_remove(dropped_flush_);
}

void Transport::report_dropped() {
  write_line(dropped_.drop(DroppedRequests::Clock::now()));
  if (dropped_flush_) return;
  // What a burst leaves unreported is written once it has had its second.
  dropped_flush_ = g_timeout_add(
      1000,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<Transport*>(data);
        self->dropped_flush_ = 0;
        write_line(self->dropped_.flush(DroppedRequests::Clock::now()));
        return G_SOURCE_REMOVE;
      },
      this);
}

Result<void> Transport::install() {
  for (const CommandGroup* group : groups_.all()) {
    auto hosted = [group](const auto& service) { return service.get() == group; };
    if (std::ranges::none_of(shell_.services(), hosted)) {
      return fail("the command group `" + std::string(group->name()) +
                  "` is not the service the shell hosts under its name");
    }
  }
  shell_.add_scheme(std::string(kCommandScheme),
                    [this](shell::WebView& view, WebKitURISchemeRequest* request) {
                      handle_http(view, request);
                    });
  // The scheme of the application's own pages, which this program does not serve.
  shell_.add_scheme(std::string(kAppScheme));
  shell_.set_app_page_base(std::string(kAppScheme) + "://localhost/");
  shell_.set_message_handler(
      std::string(kMessageHandler),
      [this](shell::WebView& view, std::string_view text) { handle_message(view, text); });

  const auto& security = shell_.settings().app.security;
  shell_.set_document_scripts(
      [this, freeze = security.freeze_object_prototype,
       pattern = nlohmann::json{{"pattern", security.pattern}}](const shell::WebView& view,
                                                                const settings::WindowRecord&) {
        return std::vector<shell::PageScript>{
            {scripts::engine_bridge()},
            {scripts::message_relay(), true, shell::PageScript::World::Isolated},
            {scripts::bootstrap()},
            {transport_script_},
            {scripts::metadata(view.window->label, view.label)},
            {scripts::main_bridge(freeze, pattern)},
        };
      },
      [](const shell::WebView&, const settings::WindowRecord& record) {
        std::vector<shell::PageScript> trailing;
        if (record.zoom_hotkeys_enabled) trailing.push_back({scripts::zoom_hotkeys()});
        return trailing;
      });
  return {};
}

void Transport::handle_http(shell::WebView& view, WebKitURISchemeRequest* request) {
  shell::assert_main_thread("Transport::handle_http");
  g_object_ref(request);  // kept until it is finished
  guard_exchange(request, [&](WebKitURISchemeRequest*& owned) { serve_http(view, owned); });
}

// A request whose body goes on past its first piece. A worker reads the rest, so that neither
// the window nor the page's other calls wait for it; the main thread hands the call over and
// finishes and releases the engine's objects, as it alone may.
struct Transport::Upload {
  // Both are given up on the main thread (`finish_upload`); the workers are joined before the
  // loop ends, so the upload always comes back there.
  platform::GRef<WebKitURISchemeRequest> request;
  platform::GRef<GInputStream> stream;
  std::string webview_label;
  std::string content_type;
  CommandRequest call;
  Admission admission;
  Bytes start;                          // the first piece, until the worker reads on
  Result<CommandBody> body = fail("");  // the worker's reading
};

void Transport::serve_http(shell::WebView& view, WebKitURISchemeRequest*& request) {
  std::string method = webkit_uri_scheme_request_get_http_method(request);
  if (method == "OPTIONS") {
    SoupMessageHeaders* headers = cors_headers();
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    finish_text(std::exchange(request, nullptr), 200, "", headers);
    return;
  }
  if (method != "POST") {
    finish_text(std::exchange(request, nullptr), 405, "only POST and OPTIONS are allowed");
    return;
  }

  HeaderMap headers;
  if (SoupMessageHeaders* raw = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, raw);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) headers.emplace(name, value);
  }
  // The engine has parsed the address already: its path is the one the URL standard gives.
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto head = parse_head(path ? path : "", std::move(headers));
  if (!head) {
    finish_text(std::exchange(request, nullptr), 500, head.error().message);
    return;
  }
  // Everything the headers decide is decided before the body is read: some bodies (a Blob, or
  // FormData holding one) crash the engine inside the body accessor, and the headers cannot
  // tell them apart. So a page without the key, without a grant for the command, or calling
  // the channel read-back (which takes no body) never makes us touch its body.
  auto admission = admit(view, head->command, head->origin, head->invoke_key);
  if (!admission) {
    // Nothing is answered, but the exchange ends here: the page's fetch fails.
    platform::GUnique<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                                        "the invoke key did not match"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    g_object_unref(std::exchange(request, nullptr));
    return;
  }
  shell::MainThread& main = shell_.main_thread();
  if (admission->refused) {
    Resolver(http_sink(std::exchange(request, nullptr), main)).reject(acl_refusal(head->command));
    return;
  }

  CommandRequest call{
      std::move(head->command),   head->callback,           head->error,
      std::move(head->origin),    nlohmann::json::object(), std::move(head->headers),
      std::move(head->invoke_key)};
  if (call.command != kChannelFetch) {
    // A new stream on each call, ours to release: it holds the request's body.
    auto stream =
        platform::GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    auto start = read_body_start(stream.get());
    if (start && !start->complete) {
      // The call is handed over once its body is in, so small calls the page makes meanwhile
      // may reach their handlers before it. Nothing relies on the order of calls in flight: each
      // is a fetch of its own, answered by its own ids; handlers on the worker pool answer in
      // any order; a call the HTTP path fails is sent again on the message path after those
      // made since. A page that needs one call done before the next awaits its answer.
      auto upload = std::make_shared<Upload>();
      upload->request.reset(std::exchange(request, nullptr));
      upload->stream = std::move(stream);
      upload->webview_label = view.label;
      upload->content_type = std::move(head->content_type);
      upload->call = std::move(call);
      upload->admission = std::move(*admission);
      upload->start = std::move(start->bytes);
      // Back on the main thread with the body, or with what failed on the way.
      auto done = [this, upload](Result<CommandBody> body) {
        upload->body = std::move(body);
        (void)shell_.main_thread().post([this, upload] {
          guard_exchange(upload->request.release(),
                         [&](WebKitURISchemeRequest*& owned) { finish_upload(*upload, owned); });
        });
      };
      shell_.workers().submit(
          [upload, done] {
            auto bytes = read_body_rest(upload->stream.get(), std::move(upload->start));
            done(bytes ? parse_request_body(upload->content_type, std::move(*bytes))
                       : std::unexpected(bytes.error()));
          },
          [done](std::string what) { done(fail("the request failed: " + what)); });
      return;
    }
    stream.reset();
    auto body = start ? parse_request_body(head->content_type, std::move(start->bytes))
                      : std::unexpected(start.error());
    if (!body) {
      finish_text(std::exchange(request, nullptr), 500, body.error().message);
      return;
    }
    call.body = std::move(*body);
  }
  run(view, std::move(call), std::move(*admission),
      Resolver(http_sink(std::exchange(request, nullptr), main)));
}

void Transport::finish_upload(Upload& upload, WebKitURISchemeRequest*& request) {
  upload.stream.reset();
  shell::WebView* view = shell_.webview(upload.webview_label);
  if (!view) {
    finish_text(std::exchange(request, nullptr), 500, "failed to acquire webview reference");
    return;
  }
  if (!upload.body) {
    finish_text(std::exchange(request, nullptr), 500, upload.body.error().message);
    return;
  }
  upload.call.body = std::move(*upload.body);
  run(*view, std::move(upload.call), std::move(upload.admission),
      Resolver(http_sink(std::exchange(request, nullptr), shell_.main_thread())));
}

void Transport::handle_message(shell::WebView& view, std::string_view text) {
  auto posted = parse_posted_message(text);
  if (!posted) return;  // not from the bridge's own script world
  try {
    serve_message(view, *posted);
  } catch (...) {
    // Handlers' failures are answered by `run`; this is one on the way there.
    std::string message =
        "the request failed: " + platform::report_exception(kLogFile, "an ipc message");
    if (auto error = readable_error_id(posted->record)) {
      answer_by_script(view.label, FailureAnswer{message}, 0, *error, false);
    }
  }
}

void Transport::serve_message(shell::WebView& view, const PostedMessage& posted) {
  auto record = parse_wire_record(posted.record);
  if (!record) {
    std::string message = failure_text({record.error().message});
    shell::queue_script(view, "console.error(" + message + ")");
    if (auto error = readable_error_id(posted.record)) {
      if (auto call = scripts::callback_call(*error, message, true)) {
        shell::queue_script(view, std::move(*call));
      }
    }
    return;
  }
  // The call is judged by the document that sent it, not by whatever the view shows now.
  auto origin = parse_url(posted.origin);
  if (!origin) origin = parse_url("about:blank");
  bool channel_allowed = !record->custom_protocol_ipc_blocked && record->command != kChannelFetch;
  CommandRequest call{
      std::move(record->command),   record->callback,           record->error,
      std::move(*origin),           std::move(record->payload), std::move(record->headers),
      std::move(record->invoke_key)};
  dispatch(view, std::move(call),
           [this, label = view.label, callback = record->callback, error = record->error,
            channel_allowed](CommandResponse answer) {
             answer_by_script(label, std::move(answer), callback, error, channel_allowed);
           });
}

void Transport::answer_by_script(const std::string& webview_label, CommandResponse answer,
                                 std::uint32_t callback, std::uint32_t error,
                                 bool channel_allowed) {
  auto deliver = [this, answer = std::move(answer), callback, error,
                  channel_allowed](const std::string& webview_label) mutable {
    shell::WebView* view = shell_.webview(webview_label);
    if (!view) return;
    Result<shell::ScriptCall> call = fail("");
    if (auto* failure = std::get_if<FailureAnswer>(&answer)) {
      call = scripts::callback_call(error, failure_text(*failure), true);
    } else if (auto* raw = std::get_if<RawAnswer>(&answer)) {
      if (channel_allowed && channels_.send(*view, callback, answer)) return;
      call = scripts::callback_call(callback, nlohmann::json(raw->view()).dump(), true);
    } else {
      const JsonAnswer& json = std::get<JsonAnswer>(answer);
      const std::string& text = json.text;
      bool structured = !text.empty() && (text.front() == '{' || text.front() == '[');
      if (channel_allowed && structured && channels_.send(*view, callback, answer)) return;
      call = scripts::callback_call(callback, text, json.serialised);
    }
    if (!call) call = scripts::callback_call(error, failure_text({call.error().message}), true);
    if (!call) return;
    shell::queue_script(*view, std::move(*call));
  };
  (void)shell_.main_thread().run_or_post(
      [deliver = std::move(deliver), webview_label]() mutable { deliver(webview_label); },
      shell::MainThread::OnceClosed::Run);
}

std::optional<Transport::Admission> Transport::admit(const shell::WebView& view,
                                                     const std::string& command,
                                                     const platform::Url& origin,
                                                     const std::string& key) {
  RequestOrigin classified = authority_->classify(origin);
  if (key != invoke_key_) {
    report_dropped();
    return std::nullopt;
  }
  const std::string& window_label = view.window ? view.window->label : view.label;
  Admission admission;
  admission.grants = authority_->resolve(command, window_label, view.label, classified);
  admission.refused = authority_->check_applies(command, classified) && !admission.grants;
  return admission;
}

void Transport::dispatch(shell::WebView& view, CommandRequest request, Resolver::Sink sink) {
  auto admission = admit(view, request.command, request.origin, request.invoke_key);
  if (!admission) return;
  Resolver resolver(std::move(sink));
  if (admission->refused) {
    resolver.reject(acl_refusal(request.command));
    return;
  }
  run(view, std::move(request), std::move(*admission), std::move(resolver));
}

void Transport::run(shell::WebView& view, CommandRequest request, Admission admission,
                    Resolver resolver) {
  CommandName name = split_command(request.command);
  if (!name.service) {
    resolver.reject("Command " + request.command + " not found");
    return;
  }
  CommandGroup* service = groups_.find(*name.service);
  if (!service) {
    resolver.reject("plugin " + *name.service + " not found");
    return;
  }
  const std::string& window_label = view.window ? view.window->label : view.label;
  Invoke invoke{
      std::move(request.command), name.command, window_label, view.label, std::move(request.body),
      std::move(request.headers), {},           resolver};
  if (admission.grants) invoke.grants = std::move(*admission.grants);
  if (!hand_over(*service, invoke, resolver)) {
    resolver.reject("Command " + name.command + " not found");
  }
}

}  // namespace quizora::bridge
