#pragma once

// Glob patterns for window labels and file-system path scopes.
//
// Syntax (both modes):
//   *        any run of characters (none included)
//   ?        exactly one character
//   [abc]    one character of the class; ranges "a-z"; "[!...]" or "[^...]" negates; a "]" right
//            after the opening bracket (or after "!"/"^") and a "-" first or last are literal
//   \c       the character c itself (also inside a class)
// Characters are Unicode code points of UTF-8 text; a byte that is not part of valid UTF-8 stands
// for itself. Matching is case-sensitive and covers the whole text.
//
// Path mode adds:
//   - "*", "?" and classes never match "/";
//   - "**" as a whole path component ("**", "**/x", "x/**/y", "x/**") matches across "/":
//     "a/**/b" matches "a/b", "a/x/b" and "a/x/y/b"; "**/b" matches "b" and "x/b"; "a/**"
//     matches everything below "a/". Elsewhere ("a**b") "**" is the same as "*".
//
// With `require_literal_leading_dot`, a "." that starts the text (or, in path mode, starts a path
// component) is matched only by a literal "." in the pattern, never by a wildcard or a class.
//
// Matching runs a set of pattern positions over the text once: time O(pattern * text), no
// backtracking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quizora::platform {

enum class GlobMode { Label, Path };

struct GlobOptions {
  GlobMode mode = GlobMode::Label;
  bool require_literal_leading_dot = false;
};

class Glob {
 public:
  // Fails on a malformed pattern: an unclosed class, a reversed range, a trailing backslash.
  static Result<Glob> compile(std::string_view pattern, GlobOptions options = {});

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  // Dirs is always followed by DirsRest: Dirs may match nothing; once it has taken a character
  // the match goes on in DirsRest, which must end with a "/".
  enum class Kind : std::uint8_t { Literal, AnyOne, Class, Star, AnyRun, Dirs, DirsRest };
  struct Token {
    Kind kind;
    char32_t ch = 0;            // Literal
    bool negated = false;       // Class
    std::vector<Range> ranges;  // Class
  };
  static bool in_class(const Token& token, char32_t c);

  std::string pattern_;
  GlobOptions options_;
  std::vector<Token> tokens_;
  std::optional<std::string> literal_;  // every token is a Literal: the text they match
};

// Compiles and matches in one step; a malformed pattern matches nothing.
bool glob_match(std::string_view pattern, std::string_view text, GlobOptions options = {});

}  // namespace quizora::platform
