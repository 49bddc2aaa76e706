#pragma once

// JSON text in and out on the bridge's hot paths: every call's record or body is read, and
// every answer written, with these rather than with the library's own parser and dump, which
// spend more on a small call than the rest of its handling. Both give exactly what the library
// gives.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quizora::bridge {

// Compact JSON text of `value`: the same text as value.dump(-1, ' ', false, handler), written
// without going through the library's byte-by-byte escaper for strings that need no escapes.
// Like dump, throws on a string that is not UTF-8 when `handler` is strict.
std::string json_text(const nlohmann::json& value, nlohmann::json::error_handler_t handler =
                                                       nlohmann::json::error_handler_t::strict);

// Appends `text` as a JSON string literal, as json_text writes a string: for answers written as
// text directly (long lists), which then need no value built first.
void append_json_string(
    std::string& out, std::string_view text,
    nlohmann::json::error_handler_t handler = nlohmann::json::error_handler_t::strict);

// One pass over JSON text, for json_parse and for callers that read an object's members into
// their own fields. It reads every JSON text as the library's parser reads it (the same values,
// the same number types, the last of a repeated name winning), up to kMaxJsonDepth + 1 levels
// of nesting, and refuses (false) what the library refuses. It does not word errors: for those
// the caller gives the text to the library, whose messages are what the page is shown. Every
// read skips space before it, and a byte order mark at the start is skipped.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text);

  // The whole text as one value.
  bool document(nlohmann::json& out);
  // Nothing but space is left.
  bool end();

  bool value(nlohmann::json& out);
  bool string(std::string& out);

  // Objects member by member: after open_object, member(name, true) reads the first member's
  // name and ':', and member(name, false) each next one after the previous value; Closed when
  // the '}' comes instead.
  bool open_object();
  enum class Member { Next, Closed, Bad };
  Member member(std::string& name, bool first);

 private:
  void space();
  bool next_is(char c);
  bool value(nlohmann::json& out, int depth);
  bool object(nlohmann::json& out, int depth);
  bool array(nlohmann::json& out, int depth);
  bool escape(std::string& out);
  bool hex4(std::uint32_t& code);
  bool literal(std::string_view word, nlohmann::json& out, nlohmann::json value);
  bool number(nlohmann::json& out);

  const char* p_;
  const char* const end_;
};

// The deepest nesting of arrays and objects that page input may bring; commands need far less.
// Deeper text is refused before anything builds, copies or walks its value, all of which recurse.
inline constexpr int kMaxJsonDepth = 128;

// Whether arrays and objects in `text` nest deeper than `limit`. Brackets inside strings do not
// count; the rest of the text is not checked (the parser does that). One pass, no recursion.
bool json_nesting_exceeds(std::string_view text, int limit);

// The value of the JSON text `text`, as nlohmann::json::parse(text) gives it, and like it
// throwing nlohmann::json::parse_error (or out_of_range) when the text is not JSON: read by
// JsonReader, and given to the library only to word the error. (Text nested deeper than
// JsonReader goes, which callers refuse first, is the library's to read.)
nlohmann::json json_parse(std::string_view text);

}  // namespace quizora::bridge
