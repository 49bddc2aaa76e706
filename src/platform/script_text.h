#pragma once

// Pieces of script text made from data: a value enters a page script only as literal data.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quizora::platform {

// "JSON.parse('{json}')": the JSON text with a backslash put before every backslash and single
// quote. Line feed, carriage return, U+2028 and U+2029 are written as escapes too, so the
// literal never spans lines (older engines end a string literal at U+2028 and U+2029).
std::string json_parse_literal(std::string_view json_text);
// The size of the escaped text between the quotes of json_parse_literal(json_text).
std::size_t json_parse_literal_content_size(std::string_view json_text);

// A script template's placeholders, each with the script text that replaces it.
using Fills = std::initializer_list<std::pair<std::string_view, std::string>>;

// Placeholders in a script template look like __QZ_NAME__. Each is replaced, in one pass, by
// the text given for it, so text inside an inserted value is never taken for a placeholder.
// A placeholder without a fill is left as it is (and then fails in the page as an unknown name).
std::string fill_placeholders(std::string_view script, Fills fills);

}  // namespace quizora::platform
