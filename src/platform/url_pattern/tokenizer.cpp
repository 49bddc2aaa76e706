// The tokenizer of pattern strings and constructor strings: names, regular expression groups,
// modifiers, escapes and plain characters, each with its index in code points. The strict policy
// fails on what cannot be a token; the lenient one (for constructor strings) keeps it as an
// invalid character.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url_pattern/internal.h"

namespace quizora::platform::url_pattern_detail {

namespace {

// Splits a pattern into tokens in one pass from left to right. index_ marks where the current
// token starts, while next_index_ and cp_ run ahead of it as code points are read. Each turn of
// run() looks at one code point, picks a token type and ends in add() or error(), which moves
// index_ past what was consumed, so the loop always advances. The tokens copy their text, so the
// input view has to outlive only run().
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    const size_t size = input_.size();
    while (index_ < size) {
      seek_and_get_next(index_);
      if (cp_ == '*') {
        add_default(TokenType::Asterisk);
      } else if (cp_ == '+' || cp_ == '?') {
        add_default(TokenType::OtherModifier);
      } else if (cp_ == '\\') {
        // A backslash at the very end has nothing to escape, and get_next() would read past the
        // input.
        if (index_ == size - 1) {
          if (!error(next_index_, index_)) return failure();
          continue;
        }
        const size_t escaped_index = next_index_;
        get_next();
        // The token's index is that of the backslash, but its value holds only the escaped code
        // point.
        add_default_length(TokenType::EscapedChar, next_index_, escaped_index);
      } else if (cp_ == '{') {
        add_default(TokenType::Open);
      } else if (cp_ == '}') {
        add_default(TokenType::Close);
      } else if (cp_ == ':') {
        size_t name_position = next_index_;
        const size_t name_start = name_position;
        while (name_position < size) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
          // Moves on only after the code point was accepted, so name_position ends just behind the
          // name. For ":id/" it goes from 1 to 3, and the value is "id"; next_index_ is already 4
          // by then and would swallow the slash.
          name_position = next_index_;
        }
        if (name_position <= name_start) {
          // No name follows: the colon alone becomes the invalid character, and scanning resumes
          // right behind it.
          if (!error(name_start, index_)) return failure();
          continue;
        }
        add_default_length(TokenType::Name, name_position, name_start);
      } else if (cp_ == '(') {
        if (!tokenize_regexp()) return failure();
      } else {
        add_default(TokenType::Char);
      }
    }
    // An empty token at the end of the input closes every successful list, even that of an empty
    // pattern.
    add_default_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  size_t index_ = 0;
  size_t next_index_ = 0;
  char32_t cp_ = 0;
  std::string error_;

  std::unexpected<Error> failure() const { return std::unexpected(type_error(error_)); }

  void get_next() {
    cp_ = input_[next_index_];
    ++next_index_;
  }
  void seek_and_get_next(size_t index) {
    next_index_ = index;
    get_next();
  }
  void add(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    // Records index_ before the next line moves it, so the order of the two matters.
    tokens_.push_back({type, index_, std::u32string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default_length(TokenType type, size_t next_position, size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_default_length(type, next_index_, index_); }

  // False when the error is fatal (strict policy).
  bool error(size_t next_position, size_t value_position) {
    if (policy_ == TokenizePolicy::Strict) {
      error_ = "Invalid URL pattern: unexpected character at position " + std::to_string(index_);
      return false;
    }
    add_default_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  bool tokenize_regexp() {
    const size_t size = input_.size();
    int depth = 1;
    size_t regexp_position = next_index_;
    const size_t regexp_start = regexp_position;
    bool failed = false;
    while (regexp_position < size) {
      seek_and_get_next(regexp_position);
      if (cp_ >= 0x80 || (regexp_position == regexp_start && cp_ == '?')) {
        failed = true;
        break;
      }
      if (cp_ == '\\') {
        if (regexp_position == size - 1) {
          failed = true;
          break;
        }
        get_next();
        if (cp_ >= 0x80) {
          failed = true;
          break;
        }
        // Steps over the escaped code point, so that "\)" does not close the group and "\(" does
        // not open one.
        regexp_position = next_index_;
        continue;
      }
      if (cp_ == ')') {
        if (--depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (cp_ == '(') {
        ++depth;
        if (regexp_position == size - 1) {
          failed = true;
          break;
        }
        // A nested group must start with "(?", so a plain capturing one fails. The look at the
        // question mark is then undone, and the loop reads it as ordinary content.
        const size_t temporary_position = next_index_;
        get_next();
        if (cp_ != '?') {
          failed = true;
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    // The depth is tested before the subtraction, which would wrap for a lone "(" at the end. "()"
    // gives 2 - 1 - 1 = 0 and is refused as empty.
    if (failed || depth != 0 || regexp_position - regexp_start - 1 == 0) {
      // In lenient mode only the opening parenthesis becomes invalid; what follows it is tokenized
      // again from regexp_start.
      return error(regexp_start, index_);
    }
    // The value leaves out both outer parentheses: "(a(?:b))" has regexp_start 1 and ends at 8, so
    // the length is 6, "a(?:b)".
    add(TokenType::Regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
    return true;
  }
};

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace quizora::platform::url_pattern_detail
