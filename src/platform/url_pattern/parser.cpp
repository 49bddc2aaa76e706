// Pattern strings parsed into part lists (fixed text, named and numbered groups, wildcards, with
// their prefixes, suffixes and modifiers), and what a part list generates: the regular
// expression a component is matched with and the normalised pattern string.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url_pattern/internal.h"
#include "platform/utf8.h"

namespace quizora::platform::url_pattern_detail {

// These three option sets decide how the same pattern text is read for different components. The
// delimiter shapes the segment wildcard, and the prefix decides which character directly before a
// group is taken into that group.
Options default_options() { return {}; }
Options hostname_options() { return {".", "", false}; }
Options pathname_options() { return {"/", "/", false}; }

namespace {

// Returns 0 for empty input. Four bytes are enough because no UTF-8 sequence is longer; the cut
// may split a later character, which does not matter since only the front one is used.
char32_t first_code_point(std::string_view s) {
  const std::u32string cps = decode_utf8(s.substr(0, std::min<size_t>(s.size(), 4)));
  return cps.empty() ? 0 : cps.front();
}

constexpr std::string_view kFullWildcardRegexp = ".*";

// Works byte by byte, which suits UTF-8: every escaped character is ASCII and so never occurs
// inside a multibyte sequence.
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

// The inverse of the mapping in add_part. Pattern strings and regular expressions write modifiers
// with the same characters, so both generators use it.
std::string_view modifier_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

// With the delimiter "/" this gives [^\/]+?, a lazy run that stays inside one segment. An empty
// delimiter gives [^]+?, which ECMAScript reads as any code points.
std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Single use: run() consumes the tokens and moves the parts out. Literal text collects in pending_
// and becomes a part only when a group or the end forces a flush, so neighbouring characters end
// up in one part. The options are held by reference and must outlive the parser.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, EncodingCallback encode, const Options& options)
      : tokens_(std::move(tokens)),
        encode_(encode),
        options_(options),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  // With the prefix "/", the pattern "/foo/:id" first collects "/foo" in pending_. The second "/"
  // is followed by a name, so it becomes that group's prefix, giving the fixed text "/foo" and
  // then the segment wildcard "id" with prefix "/".
  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      // The character is taken before it is known whether a group follows. If none does, the same
      // token is used below as plain text.
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? encode_utf8(char_token->value) : std::string();
        // Only the component's own prefix character may join a group. In "a:id" the "a" goes back
        // to the text in front and the group gets an empty prefix.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        if (auto r = maybe_add_pending(); !r) return std::unexpected(r.error());
        const Token* modifier = try_consume_modifier();
        auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier);
        if (!r) return std::unexpected(r.error());
        continue;
      }
      // An escaped character is never taken as a prefix, so "\/:id" keeps "/" as fixed text and
      // leaves the group without one.
      const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += encode_utf8(fixed->value);
        continue;
      }
      // Braces hold text, at most one group, then text. A second group or a nested brace leaves
      // the Close test unmet and is reported as an unexpected token. Without a group the first
      // consume_text takes everything, so the suffix is empty.
      if (try_consume(TokenType::Open)) {
        std::string prefix = consume_text();
        const Token* name = try_consume(TokenType::Name);
        const Token* regexp = try_consume_regexp_or_wildcard(name);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::Close)) return unexpected_token();
        const Token* modifier = try_consume_modifier();
        auto r = add_part(prefix, name, regexp, suffix, modifier);
        if (!r) return std::unexpected(r.error());
        continue;
      }
      // Only End is valid here. A stray modifier or closing brace also arrives at this point and
      // is rejected.
      if (auto r = maybe_add_pending(); !r) return std::unexpected(r.error());
      if (!try_consume(TokenType::End)) return unexpected_token();
    }
    return std::move(parts_);
  }

 private:
  std::vector<Token> tokens_;
  EncodingCallback encode_;
  const Options& options_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  // Literal text not yet encoded; the whole run goes through the encoding callback at once.
  std::string pending_;
  size_t index_ = 0;
  // Advances only for groups without a name, so in ":a(x)(y)" the unnamed groups are "0" and "1".
  size_t next_numeric_name_ = 0;

  // try_consume does not advance on a mismatch, so index_ still points at the offending token.
  std::unexpected<Error> unexpected_token() const {
    const size_t at = index_ < tokens_.size() ? tokens_[index_].index : 0;
    return std::unexpected(
        type_error("Invalid URL pattern: unexpected token at position " + std::to_string(at)));
  }

  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // After a name, "*" is left for try_consume_modifier: ":id*" is a repeated named group, while a
  // "*" on its own is a wildcard and "**" is a repeated wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) break;
      result += encode_utf8(t->value);
    }
    return result;
  }

  // Does nothing when no text is waiting, so no empty part is added.
  Result<void> maybe_add_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded) return std::unexpected(encoded.error());
    pending_.clear();
    parts_.push_back({PartType::FixedText, std::move(*encoded), Modifier::None, "", "", ""});
    return {};
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard, const std::string& suffix,
                        const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == U"?") modifier = Modifier::Optional;
      if (modifier_token->value == U"*") modifier = Modifier::ZeroOrMore;
      if (modifier_token->value == U"+") modifier = Modifier::OneOrMore;
    }
    // Braces around plain text with no modifier change nothing: "a{b}c" ends up as the single
    // fixed text "abc".
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    if (auto r = maybe_add_pending(); !r) return r;
    // Text in braces with a modifier needs its own part, since the modifier applies to that text
    // alone. An empty "{}?" adds nothing.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      parts_.push_back({PartType::FixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    if (!regexp_or_wildcard) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = encode_utf8(regexp_or_wildcard->value);
    }
    PartType type = PartType::Regexp;
    // A group written out as one of the two standard wildcards is stored as that wildcard, so
    // ":id(.*)" and "*" share a type. The value is cleared because both generators rebuild it from
    // the type.
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token) {
      name = encode_utf8(name_token->value);
    } else {
      name = std::to_string(next_numeric_name_++);
    }
    for (const Part& part : parts_) {
      if (part.name == name) {
        return std::unexpected(type_error("Invalid URL pattern: duplicate group name " + name));
      }
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
    parts_.push_back({type, std::move(regexp_value), modifier, std::move(name),
                      std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }
};

}  // namespace

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encode) {
  const std::u32string code_points = decode_utf8(input);
  auto tokens = tokenize(code_points, TokenizePolicy::Strict);
  if (!tokens) return std::unexpected(tokens.error());
  return PatternParser(std::move(*tokens), encode, options).run();
}

// Each part other than fixed text adds one name and writes one capturing group of its own, in the
// same order. That order is what links a name to its capture.
std::pair<std::string, std::vector<std::string>> generate_regular_expression(
    const std::vector<Part>& parts, const Options& options) {
  std::string result = "^";
  std::vector<std::string> names;
  for (const Part& part : parts) {
    const std::string_view modifier = modifier_string(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier;
      }
      continue;
    }
    names.push_back(part.name);
    std::string value = part.value;
    if (part.type == PartType::SegmentWildcard) value = segment_wildcard_regexp(options);
    if (part.type == PartType::FullWildcard) value = kFullWildcardRegexp;
    const bool repeating =
        part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        result += "(" + value + ")";
        result += modifier;
      } else {
        // The quantifier sits inside the capture, so the group holds the whole repeated run.
        // Placed on the capture itself, it would keep only the last repetition.
        result += "((?:" + value + ")";
        result += modifier;
        result += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (!repeating) {
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")";
      result += modifier;
      continue;
    }
    // Repetitions are joined by suffix plus prefix, and the outermost prefix and suffix stay
    // outside the capture. "/:p+" becomes (?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*)), which captures
    // "a/b" from "/a/b".
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
              suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(names)};
}

// Writes the shortest form that parses back to the same parts, adding braces where neighbouring
// text would otherwise be read as belonging to the group.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    // Names starting with a digit came from the parser's counter. They are not written, as parsing
    // numbers the groups again.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name.front());
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      // Text after a bare name could extend it: "id" followed by the text "x" must be "{:id}x",
      // because ":idx" is one longer name.
      if (next->type == PartType::FixedText) {
        needs_grouping =
            !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        // An unnamed group right after a name would be read as that name's own regular expression,
        // or its "*" as a modifier.
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name.front());
      }
    }
    // Without braces, parsing again would move the trailing prefix character out of the fixed text
    // and into this group, so the result is "/{:id}" rather than "/:id".
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::FixedText && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix.front()) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare "*" right after a name, or after a group without a modifier, would be read as a
      // modifier. In those places the wildcard is spelled "(.*)", which add_part turns back into
      // the same type.
      if (!custom_name &&
          (!previous || previous->type == PartType::FixedText ||
           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexp) + ")";
      }
    }
    // The backslash ends the name before a suffix that could continue it: the name "id" with the
    // suffix "x" is written "{:id\x}".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

}  // namespace quizora::platform::url_pattern_detail
