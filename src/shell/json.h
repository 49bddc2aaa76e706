#pragma once

// JSON text in and out on the bridge's hot paths: every call's record or body is read, and
// every answer written, with these rather than with the library's own parser and dump, which
// spend more on a small call than the rest of its handling. Both give exactly what the library
// gives.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quizora::shell {

// Compact JSON text of `value`: the same text as value.dump(-1, ' ', false, handler), written
// without going through the library's byte-by-byte escaper for strings that need no escapes.
// Like dump, throws on a string that is not UTF-8 when `handler` is strict.
std::string json_text(const nlohmann::json& value, nlohmann::json::error_handler_t handler =
                                                       nlohmann::json::error_handler_t::strict);

// Appends `text` as a JSON string literal, as json_text writes a string: for answers written as
// text directly (long lists), which then need no value built first.
void append_json_string(std::string& out, std::string_view text,
                        nlohmann::json::error_handler_t handler =
                            nlohmann::json::error_handler_t::strict);

// The value of the JSON text `text`, as nlohmann::json::parse(text) gives it, and like it
// throwing nlohmann::json::parse_error (or out_of_range) when the text is not JSON. The common
// forms (what JSON.stringify writes) are read in one pass; anything else, errors included, is
// left to the library, so results and messages are always the library's.
nlohmann::json json_parse(std::string_view text);

}  // namespace quizora::shell
