// Request building on both transport paths, without a web view.

#include "bridge/transport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "bridge/json.h"
#include "platform/log.h"
#include "shell/service.h"

namespace quizora::bridge {
namespace {

// A complete set of headers that parses. The tests below change one entry of a fresh copy, so a
// failure can come only from that entry.
bridge::HeaderMap good_headers() {
  return {{"Content-Type", "application/json"},
          {"Kite-Invoke-Key", "0123456789abcdefghij"},
          {"Origin", "https://app.quizora.com"},
          {"Kite-Callback", "7"},
          {"Kite-Error", "8"}};
}

TEST(RequestHead, AWellFormedRequest) {
  // The path carries the command percent-encoded: %3A is ":" and %7C is "|". The leading slash is
  // not part of the name.
  auto head = parse_request_head("/plugin%3Aevent%7Clisten", good_headers());
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->command, "plugin:event|listen");
  EXPECT_EQ(head->content_type, "application/json");
  EXPECT_EQ(head->invoke_key, "0123456789abcdefghij");
  // The origin is kept as a parsed URL, so writing it out adds the "/" path that the header did
  // not have.
  EXPECT_EQ(head->origin.href(), "https://app.quizora.com/");
  EXPECT_EQ(head->callback, 7u);
  EXPECT_EQ(head->error, 8u);
  EXPECT_EQ(head->headers.at("kite-callback"), "7");  // names are case-insensitive
}

TEST(RequestHead, CommandNameIsDecodedWithReplacementForBadUtf8) {
  auto head = parse_request_head("/a%FFb", good_headers());
  ASSERT_TRUE(head);
  // The byte FF can never occur in UTF-8, so it becomes U+FFFD, which is EF BF BD. The literal is
  // split because a hex escape takes every hex digit after it, and "b" is one.
  EXPECT_EQ(head->command,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(RequestHead, ContentTypes) {
  struct Case {
    std::optional<std::string> header;
    std::string expected;  // media type, or the failure message
    bool ok;
  } cases[] = {
      {std::nullopt, "application/octet-stream", true},
      {"application/json; charset=utf-8", "application/json", true},
      {"Application/JSON", "application/json", true},
      {"application/octet-stream", "application/octet-stream", true},
      {"caf\xC3\xA9/x", "application/octet-stream", true},  // not visible ASCII
      {"not a type", "unknown content type", false},
      {"text/plain", "content type text/plain is not implemented", false},
      {"multipart/form-data; boundary=x", "content type multipart/form-data is not implemented",
       false},
  };
  // A missing header, or one with bytes outside visible ASCII, falls back to raw bytes. A readable
  // value is cut at its parameters and lower-cased; if it is no media type it is "unknown", and if
  // it is one without a reader it is "not implemented".
  for (const auto& c : cases) {
    auto headers = good_headers();
    // The default has to go first, or the case without a header would still see application/json.
    headers.erase("Content-Type");
    if (c.header) headers["content-type"] = *c.header;
    auto head = parse_request_head("/cmd", headers);
    if (c.ok) {
      ASSERT_TRUE(head) << head.error().message;
      EXPECT_EQ(head->content_type, c.expected);
    } else {
      ASSERT_FALSE(head) << c.expected;
      EXPECT_EQ(head.error().message, c.expected);
    }
  }
}

TEST(RequestHead, EveryHeaderFailureInOrder) {
  struct Case {
    const char* header;
    std::optional<std::string> value;  // none: header removed
    const char* message;
  } cases[] = {
      {"Kite-Invoke-Key", std::nullopt, "missing Kite-Invoke-Key header"},
      {"Kite-Invoke-Key", "k\x01y", "Kite invoke key header value must be a string"},
      {"Origin", std::nullopt, "missing Origin header"},
      {"Origin", "https://\xC3\xA9.com", "Origin header value must be a string"},
      {"Origin", "not a url", "Origin header is not a valid URL"},
      {"Kite-Callback", std::nullopt, "missing Kite-Callback header"},
      {"Kite-Callback", "7\x7f", "Kite callback header value must be a string"},
      {"Kite-Error", std::nullopt, "missing Kite-Error header"},
      {"Kite-Error", "\x02", "Kite error header value must be a string"},
      {"Kite-Error", "x", "Kite error header value must be a numeric string"},
  };
  for (const auto& c : cases) {
    auto headers = good_headers();
    // Erasing first serves both kinds of row: without a value the header stays missing, and with
    // one it is replaced. Control and non-ASCII bytes are reported as "must be a string", before
    // the value is read as a URL or a number.
    headers.erase(c.header);
    if (c.value) headers[c.header] = *c.value;
    auto head = parse_request_head("/cmd", headers);
    ASSERT_FALSE(head) << c.message;
    EXPECT_EQ(head.error().message, c.message);
  }
}

// An id is an unsigned 32-bit number, so 4294967295 is the last one accepted and 4294967296 is
// refused instead of wrapping to 0. One leading "+" and leading zeros are allowed; a minus sign,
// spaces and trailing letters are not.
TEST(RequestHead, CallbackIds) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  } cases[] = {{"7", 7},           {"+7", 7},
               {"0", 0},           {"4294967295", 4294967295u},
               {"-7", {}},         {"7a", {}},
               {"4294967296", {}}, {"", {}},
               {"+", {}},          {"-", {}},
               {" 7", {}},         {"007", 7},
               {"++7", {}},        {"99999999999999999999", {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_callback_id(c.text), c.id) << '"' << c.text << '"';
    // The same text also goes through the whole header reading, which must agree with the parser
    // alone. An empty value is reported as not numeric, not as a missing header.
    auto headers = good_headers();
    headers["Kite-Callback"] = c.text;
    auto head = parse_request_head("/cmd", headers);
    if (c.id) {
      ASSERT_TRUE(head);
      EXPECT_EQ(head->callback, *c.id);
    } else {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error().message, "Kite callback header value must be a numeric string");
    }
  }
}

TEST(RequestBody, ByContentType) {
  auto raw = parse_request_body("application/octet-stream", {1, 2, 3});
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<bridge::Bytes>(*raw), (bridge::Bytes{1, 2, 3}));

  // A JSON request without a body reads as an empty object, so a command with no arguments need
  // not send "{}".
  auto empty = parse_request_body("application/json", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<nlohmann::json>(*empty), nlohmann::json::object());

  std::string text = R"({"a":[1,"x"]})";
  auto json = parse_request_body("application/json", bridge::Bytes(text.begin(), text.end()));
  ASSERT_TRUE(json);
  EXPECT_EQ(std::get<nlohmann::json>(*json)["a"][1], "x");

  std::string bad = "{\"a\":";
  // Text that ends early must come back as a failure result; an exception leaving the parser would
  // fail this test.
  EXPECT_FALSE(parse_request_body("application/json", bridge::Bytes(bad.begin(), bad.end())));
}

TEST(WireRecord, ParsesEveryMember) {
  auto record = parse_wire_record(
      R"({"cmd":"plugin:app|version","callback":4294967295,"error":0,"payload":{"a":1},)"
      R"("options":{"headers":{"X-One":"1"},"customProtocolIpcBlocked":true},)"
      R"("__KITE_INVOKE_KEY__":"key"})");
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->command, "plugin:app|version");
  EXPECT_EQ(record->callback, 4294967295u);
  EXPECT_EQ(record->error, 0u);
  EXPECT_EQ(record->payload["a"], 1);
  EXPECT_EQ(record->headers.at("x-one"), "1");
  EXPECT_TRUE(record->custom_protocol_ipc_blocked);
  EXPECT_EQ(record->invoke_key, "key");

  // A null payload is a value and is accepted, while a record without the member is refused in the
  // Failures test. Null options count as no options: no headers, and the flag stays false.
  auto minimal = parse_wire_record(
      R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":null,"__KITE_INVOKE_KEY__":"k"})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_FALSE(minimal->custom_protocol_ipc_blocked);
  EXPECT_TRUE(minimal->headers.empty());
}

TEST(WireRecord, UnusualFormsReadAsTheFullReadingReadsThem) {
  // Records the one-pass reading leaves to the full one (a repeated member, header names equal
  // but for case, a signed zero) and records it reads itself (space, escapes, members it does
  // not know, nulls): the same fields either way.
  struct Case {
    std::string text;
    std::string command;
    std::uint32_t callback;
    std::string header;  // the value of "x-a", "" when there is none
    bool blocked;
  } cases[] = {
      {R"({"cmd":"a","cmd":"b","callback":1,"error":2,"payload":0,"__KITE_INVOKE_KEY__":"k"})", "b",
       1, "", false},
      {R"({"cmd":"c","callback":1,"error":2,"payload":0,)"
       R"("options":{"headers":{"x-a":"2","X-A":"1"}},"__KITE_INVOKE_KEY__":"k"})",
       "c", 1, "1", false},
      {R"({"cmd":"c","callback":-0,"error":2,"payload":0,"__KITE_INVOKE_KEY__":"k"})", "c", 0, "",
       false},
      {R"({"cmd":"c","callback":1,"error":2,"payload":0,)"
       R"("options":{"customProtocolIpcBlocked":false,"customProtocolIpcBlocked":true},)"
       R"("__KITE_INVOKE_KEY__":"k"})",
       "c", 1, "", true},
      {" {\n \"cmd\" : \"plugin:app\\u007cv\\n\" , \"extra\" : [{\"cmd\":\"no\"}],"
       " \"callback\" : 7 , \"error\":2,\"payload\":{\"p\":[1,2.5,\"\\u00e9\"]},"
       "\"options\":{\"headers\":{\"X-A\":\"v\"},\"customProtocolIpcBlocked\":null,\"other\":{}},"
       "\"__KITE_INVOKE_KEY__\":\"k\"}\t",
       "plugin:app|v\n", 7, "v", false},
      {R"({"cmd":"c","callback":1,"error":2,"payload":0,"options":{"headers":null},)"
       R"("__KITE_INVOKE_KEY__":"k"})",
       "c", 1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = parse_wire_record(c.text);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->command, c.command);
    EXPECT_EQ(record->callback, c.callback);
    EXPECT_EQ(record->error, 2u);
    EXPECT_EQ(record->invoke_key, "k");
    auto header = record->headers.find("x-a");
    // A missing header and an empty one look the same here, which is why the table uses "" for
    // none.
    EXPECT_EQ(header == record->headers.end() ? "" : header->second, c.header);
    EXPECT_EQ(record->custom_protocol_ipc_blocked, c.blocked);
    // The expected payload comes from a plain parse of the whole text, so numbers and escapes must
    // survive whichever way the record was read.
    EXPECT_EQ(record->payload.dump(), nlohmann::json::parse(c.text)["payload"].dump());
  }
}

TEST(WireRecord, Failures) {
  struct Case {
    const char* text;
    const char* starts_with;
  } cases[] = {
      {R"({"callback":1,"error":2,"payload":0,"__KITE_INVOKE_KEY__":"k"})", "missing field `cmd`"},
      {R"({"cmd":"c","error":2,"payload":0,"__KITE_INVOKE_KEY__":"k"})",
       "missing field `callback`"},
      {R"({"cmd":"c","callback":1,"payload":0,"__KITE_INVOKE_KEY__":"k"})",
       "missing field `error`"},
      {R"({"cmd":"c","callback":1,"error":2,"__KITE_INVOKE_KEY__":"k"})",
       "missing field `payload`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":0})", "missing field `__KITE_INVOKE_KEY__`"},
      {R"({"cmd":"c","callback":-1,"error":2,"payload":0,"__KITE_INVOKE_KEY__":"k"})",
       "invalid type for field `callback`"},
      {R"({"cmd":"c","callback":4294967296,"error":2,"payload":0,"__KITE_INVOKE_KEY__":"k"})",
       "invalid type for field `callback`"},
      {R"({"cmd":"c","callback":1.5,"error":2,"payload":0,"__KITE_INVOKE_KEY__":"k"})",
       "invalid type for field `callback`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":0,"options":{"headers":{"bad name":"v"}},"__KITE_INVOKE_KEY__":"k"})",
       "invalid header `bad name` `v`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":0,"options":{"headers":{"X":"a\nb"}},"__KITE_INVOKE_KEY__":"k"})",
       "invalid header `X` `a\nb`"},
      {R"([1,2])", "invalid type"},
      {R"({"cmd":)", "[json.exception"},
  };
  // Only the start is compared, because a message can go on with a position or the parser's own
  // details. The callback rows cover a negative number, one past the 32-bit range and a fraction;
  // each is a type error, not a rounded or wrapped id.
  for (const auto& c : cases) {
    auto record = parse_wire_record(c.text);
    ASSERT_FALSE(record) << c.text;
    EXPECT_TRUE(record.error().message.starts_with(c.starts_with))
        << c.text << " gave " << record.error().message;
  }
  // The one exact check of the position: the text is 62 characters long, so a missing field is
  // reported at the closing brace, where the object is known to be complete.
  EXPECT_EQ(parse_wire_record(R"({"error":2,"payload":0,"__KITE_INVOKE_KEY__":"k","callback":1})")
                .error()
                .message,
            "missing field `cmd` at line 1 column 62");
}

TEST(Nesting, PageJsonDeeperThan128LevelsIsRefusedBeforeItIsRead) {
  // Builds alternating arrays and objects so that both kinds of bracket count: depth 3 gives
  // [{"a":[0]}]. The closing loop runs backwards to pair each bracket with its opener.
  auto nested = [](int depth, std::string_view inner = "0") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"a\":" : "[";
    text += inner;
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
    return text;
  };
  const std::string refusal = "JSON nested deeper than 128 levels";
  auto body = [](const std::string& text) {
    return parse_request_body("application/json", bridge::Bytes(text.begin(), text.end()));
  };
  // The payload sits inside the record's own braces, which are not charged to it: a payload of 128
  // levels makes a text of 129 and is still accepted.
  auto record = [](const std::string& payload) {
    return parse_wire_record(R"({"cmd":"c","callback":1,"error":2,"__KITE_INVOKE_KEY__":"k",)"
                             R"("payload":)" +
                             payload + "}");
  };
  EXPECT_TRUE(body(nested(128)));
  EXPECT_TRUE(record(nested(128)));
  // 129 is the first depth past the bound. The very deep text must give the same plain refusal,
  // which a reader that recursed into it before checking might not live to give.
  for (int depth : {129, 100000}) {
    ASSERT_FALSE(body(nested(depth)));
    EXPECT_EQ(body(nested(depth)).error().message, refusal);
    ASSERT_FALSE(record(nested(depth)));
    EXPECT_EQ(record(nested(depth)).error().message, refusal);
  }
  // Brackets inside strings, escaped quotes included, are text; closing ones do not let an
  // unbalanced text climb past the bound either.
  EXPECT_TRUE(body(nested(120, R"("[[[[[[[[\"[[[[")")));
  EXPECT_FALSE(bridge::json_nesting_exceeds(std::string(200, ']') + std::string(128, '['), 128));
  // Closing brackets at depth zero must leave the count at zero. If it fell to -200, these 129
  // openers would only bring it to -71 and the text would pass.
  EXPECT_TRUE(bridge::json_nesting_exceeds(std::string(200, ']') + std::string(129, '['), 128));
  // Raw bodies are bytes, whatever they hold.
  EXPECT_TRUE(parse_request_body("application/octet-stream", bridge::Bytes(1000, '[')));
}

TEST(WireRecord, TheErrorIdOfARecordThatDidNotParse) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {R"({"callback":1,"error":2,"payload":{)", 2},
      {R"({"payload":[[[{"error":9}]]],"error" : 4294967295,"cmd":)", 4294967295u},
      {R"({"cmd":"error","x":{"error":3}})", std::nullopt},  // a value, and a nested member
      {R"({"err\"or":5,"error":"6"})", std::nullopt},
      {R"({"error":4294967296})", std::nullopt},
      {R"({"error":-1})", std::nullopt},
      {R"({"error":1.5})", std::nullopt},
      {R"({"error":1e3})", std::nullopt},
      {R"({"error":)", std::nullopt},
      {R"({"error)", std::nullopt},
      {R"(["error",7])", std::nullopt},
      {"", std::nullopt},
  };
  // The id is looked for in text that need not be complete JSON, so that a broken record can still
  // be answered. It must be a member of the outermost object, under the exact name, and a plain
  // unsigned 32-bit integer: 1e3 is refused although it equals 1000, and so is a number in quotes.
  for (const auto& c : cases) EXPECT_EQ(readable_error_id(c.text), c.id) << c.text;
}

TEST(PostedMessages, TheOriginComesBeforeTheRecord) {
  // The split is at the first real newline. The \\n inside the record is a backslash and an "n",
  // so it stays, and so does the newline at the end.
  auto posted = parse_posted_message("https://app.example\n{\"a\":\"x\\ny\"}\n");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->origin, "https://app.example");
  EXPECT_EQ(posted->record, "{\"a\":\"x\\ny\"}\n");
  // Browsers write an opaque origin as the word "null", so it is kept as text. The record after it
  // may be empty.
  EXPECT_EQ(parse_posted_message("null\n")->origin, "null");
  EXPECT_FALSE(parse_posted_message(R"({"cmd":"c"})"));  // posted by anything but the relay
}

TEST(DroppedRequests, OneLineASecondCountsEveryRequest) {
  using namespace std::chrono_literals;
  DroppedRequests dropped;
  // The time is passed in with each call, so the test moves the clock by hand and never sleeps.
  const auto t0 = DroppedRequests::Clock::time_point{} + 1h;
  EXPECT_EQ(dropped.drop(t0),
            "quizora: a page request was dropped because its invoke key did not match");
  // These fall within a second of the first report, so they are counted without a line. The next
  // call, at one second, adds itself: 999 + 1 = 1000.
  for (int i = 0; i < 999; ++i) EXPECT_FALSE(dropped.drop(t0 + 900ms));
  EXPECT_EQ(dropped.drop(t0 + 1s),
            "quizora: 1000 page requests were dropped because their invoke key did not match");
  EXPECT_FALSE(dropped.drop(t0 + 1500ms));
  // The end of a burst is reported on its own.
  EXPECT_EQ(dropped.flush(t0 + 2s),
            "quizora: a page request was dropped because its invoke key did not match");
  // The flush before this reported the one request held back at 1.5 seconds and cleared the count,
  // so nothing is left to say.
  EXPECT_FALSE(dropped.flush(t0 + 3s));
}

// A body in a memory stream, as the engine's stream gives one: in pieces of the reader's size.
struct BodyStream {
  explicit BodyStream(std::size_t size) {
    bytes.resize(size);
    // i * 7 alone repeats every 256 bytes, so a 16 KiB piece that was lost or read twice would
    // still match. Adding i / 251 shifts the pattern as it goes and makes such a mistake visible.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // The stream reads straight from `bytes` and, with a null destroy function, does not free it.
    // The vector must not be resized while the stream is in use.
    stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(size), nullptr);
  }
  ~BodyStream() { g_object_unref(stream); }
  // The stream's position is the number of bytes taken from it so far, which shows how far a
  // refused read went.
  goffset consumed() const { return g_seekable_tell(G_SEEKABLE(stream)); }
  // Reads the body as the transport does: the first piece, then the rest when there is more.
  Result<bridge::Bytes> read(std::size_t limit) {
    // The first piece says whether the body ended within it. Only a longer body goes on to the
    // second call, which takes over the bytes already read, so the limit covers both parts
    // together.
    auto start = read_body_start(stream);
    if (!start) return std::unexpected(start.error());
    if (start->complete) return std::move(start->bytes);
    EXPECT_EQ(start->bytes.size(), 16u * 1024);  // a piece of its own, not the whole
    return read_body_rest(stream, std::move(start->bytes), limit);
  }
  bridge::Bytes bytes;
  GInputStream* stream;
};

TEST(RequestBodyReading, WholeBodiesUpToTheBoundAndAClearFailurePastIt) {
  constexpr std::size_t kLimit = 1 << 20;
  // The sizes lie on both sides of the 16 KiB first piece, where the two-step reading changes
  // course, and end with the bound itself, which is still allowed.
  for (std::size_t size :
       {std::size_t(0), std::size_t(300), std::size_t(16 * 1024 - 1), std::size_t(16 * 1024),
        std::size_t(16 * 1024 + 1), std::size_t(5 << 17), kLimit}) {
    BodyStream body(size);
    auto read = body.read(kLimit);
    ASSERT_TRUE(read) << size << ": " << read.error().message;
    EXPECT_EQ(*read, body.bytes) << size;
    // The capacity is checked as well as the size: a buffer grown by plain doubling could hold
    // more memory than the bound allows.
    EXPECT_LE(read->capacity(), kLimit) << size;
  }
  for (std::size_t size : {kLimit + 1, 3 * kLimit}) {
    BodyStream body(size);
    auto read = body.read(kLimit);
    ASSERT_FALSE(read) << size;
    EXPECT_EQ(read.error().message, "the request body is larger than 1 MiB");
    // The reader stops one byte past the bound instead of reading on to learn the size.
    EXPECT_EQ(body.consumed(), static_cast<goffset>(kLimit + 1)) << size;
  }
  // The message names whole mebibytes when the limit is one, as 1 << 20 is above. 1000000 is not,
  // so it is given in bytes.
  BodyStream odd(1000 * 1000 + 1);
  auto read = odd.read(1000 * 1000);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "the request body is larger than 1000000 bytes");
}

TEST(RequestBodyReading, NoStreamIsAnEmptyBody) {
  auto start = read_body_start(nullptr);
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->complete);
  EXPECT_TRUE(start->bytes.empty());
}

// A command group whose one handler does what the case says.
class ThrowingService : public bridge::CommandGroup {
 public:
  explicit ThrowingService(std::function<bool(bridge::Invoke&)> handler)
      : handler_(std::move(handler)) {}
  std::string_view name() const override { return "test"; }
  // The handler's answer is passed on unchanged: false means the command is not known here, which
  // is different from a command that failed.
  bool handle_command(bridge::Invoke& invoke) override { return handler_(invoke); }

 private:
  std::function<bool(bridge::Invoke&)> handler_;
};

TEST(HandOver, WhatAHandlerThrowsAnswersTheCallAndIsLoggedOnce) {
  struct Case {
    const char* name;
    std::function<bool(bridge::Invoke&)> handler;
    const char* failure;  // what the answer says failed; null for a success
    bool logged;
    bool known = true;
  } cases[] = {
      {"throws", [](bridge::Invoke&) -> bool { throw std::runtime_error("boom"); }, "boom", true},
      {"throws what is not an exception", [](bridge::Invoke&) -> bool { throw 7; },
       "unknown exception", true},
      {"takes the call over, then throws",
       [](bridge::Invoke& invoke) -> bool {
         // Moving the call into a local destroys it while the exception unwinds, so the caller can
         // no longer answer through `invoke`.
         bridge::Invoke taken = std::move(invoke);
         throw std::length_error("too long");
       },
       "too long", true},
      {"answers, then throws",
       [](bridge::Invoke& invoke) -> bool {
         // The call is already answered when the exception comes. It must be logged, but it may
         // not produce a second answer.
         invoke.resolver.resolve("done");
         throw std::runtime_error("late");
       },
       nullptr, true},
      {"answers",
       [](bridge::Invoke& invoke) {
         invoke.resolver.resolve(1);
         return true;
       },
       nullptr, false},
      {"does not know the command", [](bridge::Invoke&) { return false; }, nullptr, false, false},
  };
  for (auto& c : cases) {
    std::vector<std::string> records;
    // The output refers to this round's `records`, so it has to be taken off again before the
    // round ends and the vector is gone.
    platform::set_log_output([&](const platform::LogRecord& r) {
      EXPECT_EQ(r.level, platform::LogLevel::Error);
      records.emplace_back(r.message);
    });
    std::vector<bridge::CommandResponse> answers;
    // The resolver is handed over twice, inside the call and on its own. The second one lets a
    // failure be answered even after a handler has moved the call away.
    bridge::Resolver resolver([&](bridge::CommandResponse answer) { answers.push_back(answer); });
    bridge::Invoke invoke{"plugin:test|x",          "x", "main", "main",
                          nlohmann::json::object(), {},  {},     resolver};
    ThrowingService service(c.handler);
    // A handler that throws still counts as knowing the command, so the result is true for each
    // row except the last.
    EXPECT_EQ(hand_over(service, invoke, resolver), c.known) << c.name;
    platform::set_log_output({});

    EXPECT_EQ(records.size(), c.logged ? 1u : 0u) << c.name;
    // An unknown command is left without an answer and without a log line, so the caller is still
    // free to answer it.
    if (!c.known) {
      EXPECT_TRUE(answers.empty()) << c.name;
      continue;
    }
    // Exactly one answer for each known command: none would leave the page waiting, and two would
    // settle the same call twice. It must be an ASSERT, as answers[0] is read next.
    ASSERT_EQ(answers.size(), 1u) << c.name;
    auto* failure = std::get_if<bridge::FailureAnswer>(&answers[0]);
    if (c.failure) {
      ASSERT_TRUE(failure) << c.name;
      EXPECT_EQ(failure->value, std::string("the command failed: ") + c.failure) << c.name;
      EXPECT_NE(records[0].find(c.failure), std::string::npos) << records[0];
    } else {
      EXPECT_FALSE(failure) << c.name;
    }
  }
}

TEST(CommandNames, Split) {
  struct Case {
    const char* full;
    std::optional<std::string> service;
    std::string command;
  } cases[] = {
      {"plugin:window|title", "window", "title"},
      {"plugin:window", "window", ""},
      {"plugin:deep-link|get_current|extra", "deep-link", "get_current"},
      {"plugin:|x", "", "x"},
      {"my_command", std::nullopt, "my_command"},
      {"Plugin:window|title", std::nullopt, "Plugin:window|title"},
  };
  // The prefix "plugin:" is matched with its case. The service runs up to the first "|" and the
  // command up to the next, so "|extra" is dropped. An empty service name differs from none:
  // "plugin:|x" has the service "", while "my_command" has no service and keeps its whole text as
  // the command.
  for (const auto& c : cases) {
    auto name = split_command(c.full);
    EXPECT_EQ(name.service, c.service) << c.full;
    EXPECT_EQ(name.command, c.command) << c.full;
  }
}

}  // namespace
}  // namespace quizora::bridge
