#pragma once

// What the pieces of the URL pattern implementation share, and nothing else includes: the
// tokenizer's tokens, the parser's part lists, the canonicalisers (the encoding callbacks), the
// init dictionary processing, the constructor string parser and the regular expression
// translator. Each piece lives in its own file beside this one; url_pattern.cpp puts them
// together into compiled components and matches URLs against them.

#include <unicode/uchar.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/url_pattern.h"

namespace quizora::platform::url_pattern_detail {

// ---------------------------------------------------------------------------------------------
// Characters and errors

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// IdentifierStart / IdentifierPart of ECMAScript.
inline bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == '$') return true;
  if (first) return c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == 0x200C || c == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

inline Error type_error(std::string message) { return Error{std::move(message)}; }

// ---------------------------------------------------------------------------------------------
// Tokenizer (tokenizer.cpp)

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar,
};

struct Token {
  TokenType type = TokenType::InvalidChar;
  size_t index = 0;  // in code points
  std::u32string value;
};

enum class TokenizePolicy { Strict, Lenient };

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

// ---------------------------------------------------------------------------------------------
// Pattern strings, part lists and what they generate (parser.cpp)

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct Options {
  std::string delimiter;  // one ASCII code point or empty
  std::string prefix;     // one ASCII code point or empty
  bool ignore_case = false;
};

Options default_options();
Options hostname_options();
Options pathname_options();

using EncodingCallback = Result<std::string> (*)(std::string_view);

std::string escape_pattern_string(std::string_view input);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encode);

// The expression (ECMAScript syntax) and the names of its groups, in order.
std::pair<std::string, std::vector<std::string>> generate_regular_expression(
    const std::vector<Part>& parts, const Options& options);

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

// ---------------------------------------------------------------------------------------------
// Canonicalisation through the URL parser, the encoding callbacks (canonicalize.cpp)

inline constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp",   "file", "http",
                                                                 "https", "ws",   "wss"};

bool is_special_scheme(std::string_view scheme);

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// ---------------------------------------------------------------------------------------------
// Init dictionaries (init.cpp)

enum class InitType { Pattern, Url };

// Fills `result` from the init (and its base URL): as pattern strings for a pattern, as
// canonical component values for a URL to match.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    UrlPatternInit result);

// ---------------------------------------------------------------------------------------------
// Constructor strings (constructor_string.cpp)

// Splits a constructor string into the init it stands for.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

// Whether a protocol pattern, compiled as the protocol component is, matches one of the special
// schemes (url_pattern.cpp). The constructor string parser asks this to know whether what
// follows the protocol is an authority.
Result<bool> protocol_pattern_matches_special_scheme(std::string_view protocol_pattern);

// ---------------------------------------------------------------------------------------------
// ECMAScript regular expressions translated to PCRE2 (regexp.cpp)

// The PCRE2 form of an expression. Capture group k (counted from 1, in ECMAScript order) is
// named "g<k>"; marker groups "m<j>" and callouts "{j}" enforce ECMAScript's rule on empty
// iterations (see RegexpTranslator::parse_term in regexp.cpp).
struct Translation {
  std::string pattern;
  size_t groups = 0;
  size_t markers = 0;
};

// Validates `source` as an ECMAScript expression (unicode sets mode, the `v` flag) and
// translates it.
Result<Translation> translate_regexp(std::string_view source);

}  // namespace quizora::platform::url_pattern_detail
