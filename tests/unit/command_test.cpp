// The bridge's JSON reader and writer against the library's, and the resolver a call answers
// through.

#include "bridge/command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bridge/json.h"

namespace quizora {
namespace {

// --- The answers' JSON serialiser ---

using Json = nlohmann::json;
using Handler = Json::error_handler_t;

// bridge::json_text against the library's compact dump of the same value, with every error
// handler: the same text, or the same exception.
void expect_library_text(const Json& value) {
  for (Handler handler : {Handler::strict, Handler::replace, Handler::ignore}) {
    std::string expected, got, expected_error, got_error;
    try {
      expected = value.dump(-1, ' ', false, handler);
    } catch (const Json::type_error& e) {
      expected_error = e.what();
    }
    try {
      got = bridge::json_text(value, handler);
    } catch (const Json::type_error& e) {
      got_error = e.what();
    }
    EXPECT_EQ(got, expected) << "handler " << static_cast<int>(handler);
    EXPECT_EQ(got_error, expected_error) << "handler " << static_cast<int>(handler);
  }
}

TEST(JsonText, WritesWhatTheLibraryWrites) {
  const Json values[] = {
      nullptr,
      true,
      0,
      -1,
      std::numeric_limits<std::uint64_t>::max(),
      std::numeric_limits<std::int64_t>::min(),
      1.5,
      -0.0,
      1e300,
      NAN,
      INFINITY,
      "",
      Json::array(),
      Json::object(),
      "plain / ascii ~ with DEL \x7f",
      "quote \" backslash \\ controls \b\t\n\f\r \x01\x1f",
      std::string("nul \0 inside", 12),
      "\u00e9 \u20ac \U0001F600, edges \u0080\u07ff\u0800\ud7ff\ue000\uffff\U00010000\U0010FFFF",
      Json::binary({1, 2, 3}),
      {{"a\"key\n", {1, {{"", nullptr}}}}, {"\u00e9", "v"}, {"__proto__", {"x", 2.25}}},
  };
  for (std::size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    expect_library_text(values[i]);
  }
}

TEST(JsonText, StringsThatAreNotUtf8GoAsTheHandlerSays) {
  // Stray continuations, overlong forms, surrogates, past U+10FFFF, bytes never used, and
  // sequences cut short (at the end and before another character).
  const std::string texts[] = {"\x80",
                               "a\xbf",
                               "\xc0\xaf",
                               "\xc1\xbf",
                               "\xc2",
                               "\xe0\x80\xaf",
                               "\xe0\x9f\xbf",
                               "\xed\xa0\x80",
                               "\xed\xbf\xbf",
                               "\xf0\x8f\xbf\xbf",
                               "\xf4\x90\x80\x80",
                               "\xf5\x80\x80\x80",
                               "\xff",
                               "ok \xe2\x82",
                               "\xe2\x82x\n\"",
                               "\xf0\x9f\x98"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    expect_library_text(text);
    expect_library_text({{text, 1}, {"k", text}});
    expect_library_text(Json::array({"before", text, "after \u00e9"}));
  }
}

TEST(JsonText, AStringAppendedAloneIsWrittenAsInAValue) {
  for (std::string text : {"plain", "quote \" and \x01", "\u00e9\U0001F600", "bad \xc3 \xff end"}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::string out = "[1,";
    bridge::append_json_string(out, text, Handler::replace);
    EXPECT_EQ(out + "]", Json::array({1, text}).dump(-1, ' ', false, Handler::replace));
  }
}

TEST(JsonText, AgreesWithTheLibraryOnRandomStrings) {
  // Strings of the bytes that matter: plain ASCII (half of them, so that plain runs of eight
  // and of thirty-two occur), what is escaped, and UTF-8 lead and continuation bytes of every
  // range.
  const unsigned char bytes[] = {'a',  '"',  '\\', 0x00, 0x1f, 0x7f, 0x80, 0x8f, 0x90,
                                 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed,
                                 0xee, 0xef, 0xf0, 0xf3, 0xf4, 0xf5, 0xff};
  std::mt19937 random(2024);
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 72, '\0');
    for (char& c : text) {
      c = static_cast<char>(random() % 2 ? 'a' + random() % 26
                                         : bytes[random() % std::size(bytes)]);
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    expect_library_text(text);
    if (HasFailure()) break;
  }
}

// --- The records' and bodies' JSON reader ---

// bridge::json_parse against the library's parser: the same value with the same types (dump
// tells 1 from 1.0 and -0 from 0, which == does not), or the same exception. Within the
// bridge's nesting bound the value is the reader's own, not the library's.
void expect_library_value(std::string_view text) {
  std::string expected, got, expected_error, got_error;
  try {
    expected = Json::parse(text).dump();
  } catch (const Json::exception& e) {
    expected_error = e.what();
  }
  try {
    got = bridge::json_parse(text).dump();
  } catch (const Json::exception& e) {
    got_error = e.what();
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got_error, expected_error);
  Json own;
  if (expected_error.empty() && !bridge::json_nesting_exceeds(text, bridge::kMaxJsonDepth + 1)) {
    EXPECT_TRUE(bridge::JsonReader(text).document(own)) << "the reader left it to the library";
    EXPECT_EQ(own.dump(), expected);
  }
}

TEST(JsonParse, ReadsWhatTheLibraryReads) {
  const std::string texts[] = {
      // what the page's records look like, and the members of a repeated name
      R"({"cmd":"plugin:path|normalize","callback":4086216601,"error":1170590013,)"
      R"("options":{"customProtocolIpcBlocked":true},"payload":{"path":"/a/./b"},)"
      R"("__KITE_INVOKE_KEY__":"k=5:zX"})",
      R"( { "a" : [ 1 , { } , [ ] , "" ] , "a" : null } )",
      "\t\r\n[true,false,null]\n",
      // numbers: every type, the edges of each, and what falls over from one to another
      "[0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808]",
      "[-9223372036854775809,9223372036854775807,9223372036854775808]",
      "[0.5,-0.0,1e5,1E+5,1e-5,2.5e-3,123456789012345678901234567890,1.7976931348623157e308]",
      "[5e-324,1e-400,-1e-400,1e-99999999999999999999,0.0e999]",
      "[1e400]",
      "[-1e400]",
      "[1000000000000000000000000000000000000e-40,1" + std::string(400, '0') + "e-390]",
      "[1" + std::string(400, '0') + "e-90]",
      // strings: escapes, UTF-8 as it is, and control characters, which must be escaped
      R"(["\"\\\/\b\f\n\r\t","\u0000\u001f\u0041\u00e9\u20ac\uFFFF","\ud83d\ude00","é€😀"])",
      R"(["\ud83d"])",
      R"(["\ude00x"])",
      R"(["\ud83d\u0041"])",
      R"(["\udbff\udfff","\ud800\udc00","\ud83d\\ude00","\ud83d\ud83d\ude00"])",
      R"(["\u12"])",
      R"(["\x"])",
      "[\"tab\tinside\"]",
      "[\"DEL \x7f\"]",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      // what is not JSON, or only the library's
      "",
      " ",
      "[",
      "{",
      "{\"a\"}",
      "{\"a\":}",
      "{a:1}",
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "1e+",
      "tru",
      "nul",
      "nulls",
      "[] []",
      "[]x",
      "\"open",
      "\xef\xbb\xbf{}",
      "//c\n{}",
      "NaN",
      "[Infinity]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    expect_library_value(text);
  }
  // As deep as the bridge lets in, and deeper: the library's reading there, not a crash.
  for (int depth : {100, 129, 130, 1000}) {
    expect_library_value(std::string(depth, '[') + std::string(depth, ']'));
    expect_library_value(std::string(depth, '[') + std::string(depth - 1, ']'));
  }
}

TEST(JsonParse, AgreesWithTheLibraryOnRandomTexts) {
  // Texts made of JSON's own pieces, most of them well-formed, some cut or joined wrongly.
  const char* pieces[] = {"{",
                          "}",
                          "[",
                          "]",
                          ",",
                          ":",
                          "\"k\"",
                          "\"\\u00e9\"",
                          "\"\\n\"",
                          "\"\xc3\xa9\"",
                          "\"\xc3\"",
                          "0",
                          "-1",
                          "12",
                          "1.5",
                          "2e3",
                          "-0.0",
                          "true",
                          "null",
                          " ",
                          "\n",
                          "\"",
                          "\\",
                          "x",
                          "99999999999999999999",
                          "a run of plain text longer than 32 bytes"};
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = int(random() % 12); n > 0; --n) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(::testing::PrintToString(text));
    expect_library_value(text);
    if (HasFailure()) break;
  }
}

TEST(Resolver, AnAnswerThatIsNotUtf8ReachesThePageWithReplacementCharacters) {
  // A file name from the disk need not be UTF-8; the answer must not take the process down.
  bridge::CommandResponse answer;
  bridge::Resolver([&](bridge::CommandResponse r) {
    answer = std::move(r);
  }).resolve(Json::array({"/home/u/caf\xe9", "ok"}));
  ASSERT_TRUE(std::holds_alternative<bridge::JsonAnswer>(answer));
  EXPECT_EQ(std::get<bridge::JsonAnswer>(answer).text, "[\"/home/u/caf\xef\xbf\xbd\",\"ok\"]");
}

// A call is answered exactly once: the first answer wins, and one whose every copy is dropped
// unanswered (a handler that forgot it, a job that never ran) gets a failure, not silence.
TEST(Resolver, AnsweredOnceAndNeverLeftWaiting) {
  std::vector<bridge::CommandResponse> answers;
  auto sink = [&](bridge::CommandResponse r) { answers.push_back(std::move(r)); };
  {
    bridge::Resolver answered(sink);
    bridge::Resolver copy = answered;
    copy.resolve(1);
    answered.reject("too late");
  }
  { bridge::Resolver dropped(sink), copy = dropped; }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(std::get<bridge::JsonAnswer>(answers[0]).text, "1");
  EXPECT_EQ(std::get<bridge::FailureAnswer>(answers[1]).value, Json(bridge::kNoAnswer));
}

}  // namespace
}  // namespace quizora
