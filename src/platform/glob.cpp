/*
 * Compiles a glob pattern into tokens and matches text by tracking every token position reachable
 * so far, without backtracking. `compile` rejects malformed escapes and classes, and keeps the
 * bytes of a purely literal pattern for a plain comparison. For other patterns `matches` walks the
 * decoded text once, so its cost grows with text length times token count. Pattern and text go
 * through the same `decode`, which keeps malformed bytes comparable.
 */
#include "platform/glob.h"

#include <algorithm>

namespace quizora::platform {

namespace {

// A code point with the byte offset it starts at in its text.
struct Char {
  char32_t cp;
  std::size_t offset;
};

// Decodes UTF-8; each byte that does not belong to a well-formed sequence becomes a value above
// U+10FFFF of its own, so it still matches itself and the wildcards, and nothing else.
std::vector<Char> decode(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; a lower result is an overlong form.
    char32_t min = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    // Correct continuation bytes can still spell a forbidden value: E0 80 AF yields 0x2F, below
    // the 0x800 minimum for three bytes.
    if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (ok) {
      out.push_back({cp, i});
      i += len;
    } else {
      // Only one byte is consumed, so a valid character right after it is still found. A lone 0xFF
      // becomes 0x1100FF.
      out.push_back({static_cast<char32_t>(0x110000 + b0), i});
      i += 1;
    }
  }
  return out;
}

}  // namespace

// Range ends are inclusive. A negated class accepts whatever its ranges miss, including the values
// that stand for malformed bytes.
bool Glob::in_class(const Token& token, char32_t c) {
  const bool found = std::any_of(token.ranges.begin(), token.ranges.end(),
                                 [c](const Range& r) { return r.first <= c && c <= r.last; });
  return found != token.negated;
}

Result<Glob> Glob::compile(std::string_view pattern, GlobOptions options) {
  const bool path = options.mode == GlobMode::Path;
  const std::vector<Char> chars = decode(pattern);
  const std::size_t n = chars.size();
  // `index` counts characters while the message gives bytes; an index past the end reports the
  // pattern's length.
  auto error = [&](std::string_view reason, std::size_t index) {
    const std::size_t offset = index < n ? chars[index].offset : pattern.size();
    return fail("invalid glob pattern \"" + std::string(pattern) + "\": " + std::string(reason) +
                " at offset " + std::to_string(offset));
  };

  Glob glob;
  glob.pattern_ = pattern;
  glob.options_ = options;
  std::vector<Token>& tokens = glob.tokens_;
  // A literal character keeps its own bytes as well: a pattern of literals alone matches
  // exactly the text made of them, which `matches` then compares without decoding.
  std::string literal_bytes;
  // For an escape the caller passes the index after the backslash, so "\*" contributes just "*" to
  // the bytes compared.
  auto literal = [&](std::size_t index) {
    tokens.push_back(Token{Kind::Literal, chars[index].cp, false, {}});
    const std::size_t end = index + 1 < n ? chars[index + 1].offset : pattern.size();
    literal_bytes.append(pattern.substr(chars[index].offset, end - chars[index].offset));
  };

  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i].cp;
    if (c == '\\') {
      if (i + 1 >= n) return error("trailing backslash", i);
      literal(i + 1);
      i += 2;
    } else if (c == '?') {
      tokens.push_back(Token{Kind::AnyOne, 0, false, {}});
      ++i;
    } else if (c == '*') {
      std::size_t run = 0;
      while (i + run < n && chars[i + run].cp == '*') ++run;
      const bool starts_component =
          tokens.empty() || tokens.back().kind == Kind::DirsRest ||
          (tokens.back().kind == Kind::Literal && tokens.back().ch == '/');
      const bool ends_component = i + run == n || chars[i + run].cp == '/';
      if (path && run == 2 && starts_component && ends_component) {
        if (i + run == n) {
          tokens.push_back(Token{Kind::AnyRun, 0, false, {}});
          i += run;
        } else {
          tokens.push_back(Token{Kind::Dirs, 0, false, {}});
          tokens.push_back(Token{Kind::DirsRest, 0, false, {}});
          i += run + 1;  // the "/" belongs to the token
        }
      } else {
        tokens.push_back(Token{Kind::Star, 0, false, {}});
        i += run;
      }
    } else if (c == '[') {
      const std::size_t open = i;
      Token token{Kind::Class, 0, false, {}};
      ++i;
      if (i < n && (chars[i].cp == '!' || chars[i].cp == '^')) {
        token.negated = true;
        ++i;
      }
      bool first = true;
      bool closed = false;
      // Reads one member character, honouring a backslash escape.
      auto member = [&](char32_t& out) -> bool {
        if (chars[i].cp == '\\') {
          if (i + 1 >= n) return false;
          out = chars[i + 1].cp;
          i += 2;
        } else {
          out = chars[i].cp;
          i += 1;
        }
        return true;
      };
      while (i < n) {
        // A "]" in first place is a member: "[]a]" holds "]" and "a". A closed class therefore has
        // at least one range.
        if (chars[i].cp == ']' && !first) {
          closed = true;
          ++i;
          break;
        }
        first = false;
        const std::size_t start = i;
        char32_t lo = 0;
        // A backslash at the pattern's end leaves `closed` false and is reported as an unclosed
        // class.
        if (!member(lo)) break;
        char32_t hi = lo;
        // A "-" just before "]" is an ordinary member, so "[a-]" holds "a" and "-".
        if (i + 1 < n && chars[i].cp == '-' && chars[i + 1].cp != ']') {
          ++i;
          if (!member(hi)) break;
          if (hi < lo) return error("reversed range in character class", start);
        }
        token.ranges.push_back({lo, hi});
      }
      if (!closed) return error("unclosed character class", open);
      tokens.push_back(std::move(token));
    } else {
      literal(i);
      ++i;
    }
  }
  if (std::all_of(tokens.begin(), tokens.end(),
                  [](const Token& t) { return t.kind == Kind::Literal; })) {
    glob.literal_ = std::move(literal_bytes);
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  // Decoding is one to one (a stray byte stands for itself), so equal bytes are equal
  // characters.
  if (literal_) return text == *literal_;
  const bool path = options_.mode == GlobMode::Path;
  const std::size_t m = tokens_.size();
  // Position k is set when the first k tokens can account for the text read so far; position m
  // means the whole pattern can.
  std::vector<char> current(m + 1, 0);
  std::vector<char> next(m + 1, 0);
  // Star, AnyRun and Dirs may match nothing: a position on one of them also stands after it.
  auto close = [&](std::vector<char>& set) {
    // One ascending pass is enough, because each position added lies ahead of k and is visited
    // later in the same pass.
    for (std::size_t k = 0; k < m; ++k) {
      if (!set[k]) continue;
      const Kind kind = tokens_[k].kind;
      if (kind == Kind::Star || kind == Kind::AnyRun) set[k + 1] = 1;
      if (kind == Kind::Dirs) set[k + 2] = 1;
    }
  };
  current[0] = 1;
  close(current);

  char32_t previous = 0;
  bool first = true;
  for (const Char& ch : decode(text)) {
    const char32_t c = ch.cp;
    const bool component_start = first || (path && previous == '/');
    // With this option a leading dot needs a literal dot in the pattern; wildcards and classes
    // refuse it. Outside path mode only the text's first character counts as leading.
    const bool hidden = options_.require_literal_leading_dot && component_start && c == '.';
    const bool separator = path && c == '/';
    // After the swap `next` still holds positions from an earlier character, which would give
    // false matches.
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t k = 0; k < m; ++k) {
      if (!current[k]) continue;
      const Token& token = tokens_[k];
      switch (token.kind) {
        case Kind::Literal:
          if (token.ch == c) next[k + 1] = 1, any = true;
          break;
        case Kind::AnyOne:
          if (!hidden && !separator) next[k + 1] = 1, any = true;
          break;
        case Kind::Class:
          if (!hidden && !separator && in_class(token, c)) next[k + 1] = 1, any = true;
          break;
        case Kind::Star:
          if (!hidden && !separator) next[k] = 1, any = true;
          break;
        case Kind::AnyRun:
          if (!hidden) next[k] = 1, any = true;
          break;
        case Kind::Dirs:
          if (!hidden) next[k + 1] = 1, any = true;
          if (!hidden && c == '/') next[k + 2] = 1;
          break;
        case Kind::DirsRest:
          if (!hidden) next[k] = 1, any = true;
          if (!hidden && c == '/') next[k + 1] = 1;
          break;
      }
    }
    // With no position left, no further character can bring one back.
    if (!any) return false;
    close(next);
    std::swap(current, next);
    previous = c;
    first = false;
  }
  // The text must end where the pattern does. Empty text skips the loop, so "*" matches it through
  // the first `close` alone.
  return current[m] != 0;
}

// A pattern that does not compile matches nothing, and its error is dropped. Each call compiles
// anew, so keep a `Glob` when testing many texts.
bool glob_match(std::string_view pattern, std::string_view text, GlobOptions options) {
  const Result<Glob> glob = Glob::compile(pattern, options);
  return glob && glob->matches(text);
}

}  // namespace quizora::platform
