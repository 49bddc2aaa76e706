// Constructor strings: a URL pattern written as one string ("https://*.example.com/:id"), split
// into the component patterns of an init by a state machine over the lenient tokenizer's tokens.

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url_pattern/internal.h"
#include "platform/utf8.h"

namespace quizora::platform::url_pattern_detail {

namespace {

// Splits a constructor string into component patterns by walking its tokens and going back where
// the kind of a component shows only later. It first looks for a protocol's ':'; if the end comes
// without one, the string is reread as relative. change_state() cuts the text between
// component_start_ and the current token, stores it under the state being left, and opens the next
// component, while the rewinds store nothing. Delimiters inside "{...}" do not split. An object
// serves one run(), which moves the result out and resets nothing.
class ConstructorStringParser {
 public:
  // Decoding to code points makes the tokens' indexes valid offsets into input_.
  explicit ConstructorStringParser(std::string_view input) : input_(decode_utf8(input)) {}

  Result<UrlPatternInit> run() {
    auto tokens = tokenize(input_, TokenizePolicy::Lenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (token_index_ < tokens_.size()) {
      // One token forward is the default. change_state() and rewind() set this to 0 because they
      // have already placed token_index_, and the token there must be examined under the new
      // state.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        // No protocol was found, so the string is relative. "?q=1" becomes the search "q=1", with
        // the '?' skipped, while "/a" becomes a pathname that keeps its slash.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        // The end came without an '@', so there are no credentials. The same tokens are reread as
        // a hostname, which also lets a port be split off.
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (tokens_[token_index_].type == TokenType::Open) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[token_index_].type == TokenType::Close) {
          // The closing brace goes on to step(), where it matches no delimiter and is merely
          // passed. Decrementing only above zero keeps the unsigned depth from wrapping on a stray
          // '}'.
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (auto r = step(); !r) return std::unexpected(r.error());
      token_index_ += token_increment_;
    }
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done,
  };

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  // An index into tokens_, not into input_; make_component_string() converts it.
  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  size_t group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_ = false;
  State state_ = State::Init;

  Result<void> step() {
    switch (state_) {
      case State::Init:
        // Only establishes that a protocol exists. The Protocol state walks to the same ':' again
        // and does the cutting there.
        if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_protocol_suffix()) {
          // Must come before change_state(), which moves component_start_ and so loses the
          // protocol's text.
          if (auto r = compute_protocol_matches_special(); !r) return r;
          State next = State::Pathname;
          size_t skip = 1;
          if (next_is_authority_slashes()) {
            next = State::Authority;
            skip = 3;
          } else if (protocol_matches_special_) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      case State::Authority:
        // An '@' proves that the text so far was credentials, so it is reread to find the ':'
        // between username and password. Reaching '/', '?' or '#' first means it was a host.
        if (is_identity_terminator()) {
          rewind_and_set_state(State::Username);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::Hostname);
        }
        break;
      case State::Username:
        if (is_password_prefix()) {
          change_state(State::Password, 1);
        } else if (is_identity_terminator()) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is_identity_terminator()) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // Brackets are counted so that the colons in "[::1]:80" do not start a port until the
        // depth is back to 0.
        if (is_ipv6_open()) {
          ++ipv6_bracket_depth_;
        } else if (is_ipv6_close()) {
          --ipv6_bracket_depth_;
        } else if (is_port_prefix() && ipv6_bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else if (is_pathname_start()) {
          // The slash belongs to the pathname and is kept with a skip of 0; '?' and '#' are mere
          // separators and are skipped.
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Port:
        if (is_pathname_start()) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Pathname:
        if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        // A further '?' is ordinary search text; only '#' ends this component.
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return {};
  }

  // Init, Authority and Done have no member of their own, so null tells change_state() to store
  // nothing.
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  static bool in(State state, std::initializer_list<State> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  void change_state(State new_state, size_t skip) {
    // Has to run before state_ and token_index_ change, as both define what is stored and where.
    if (auto* f = field(state_)) *f = make_component_string();
    if (state_ != State::Init && new_state != State::Done) {
      if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password}) &&
          in(new_state, {State::Port, State::Pathname, State::Search, State::Hash}) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                      State::Hostname, State::Port}) &&
          in(new_state, {State::Search, State::Hash}) && !result_.pathname) {
        // A string, not the literal: GCC 12 warns falsely (-Wrestrict) on assigning the literal.
        result_.pathname = std::string(protocol_matches_special_ ? "/" : "");
      }
      if (in(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                      State::Hostname, State::Port, State::Pathname}) &&
          new_state == State::Hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }

  // Unlike change_state(), keeps component_start_, so the new state covers the same text from its
  // beginning.
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Lookahead past the end gives the last token, End, which is no delimiter.
  const Token& safe_token(size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  bool is_non_special_pattern_char(size_t index, char32_t value) const {
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value.front() != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') &&
           is_non_special_pattern_char(token_index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

  // A bare '?' is either a modifier or the start of the search. After a name, expression, closing
  // brace or asterisk it is a modifier, so "/:id?" stays whole, while "/a?x" splits. An escaped
  // `\?` passes the first test and always splits.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, '?')) return true;
    if (tokens_[token_index_].value != U"?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp &&
           previous != TokenType::Close && previous != TokenType::Asterisk;
  }

  std::string make_component_string() const {
    const size_t start = safe_token(component_start_).index;
    const size_t end = tokens_[std::min(token_index_, tokens_.size() - 1)].index;
    // Covers an empty component and keeps the unsigned subtraction below from wrapping.
    if (end <= start) return std::string();
    return encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // The protocol is itself a pattern, so it is matched and not compared: "http{s}?" counts as
  // special. A protocol that does not compile fails the whole run.
  Result<void> compute_protocol_matches_special() {
    auto matches = protocol_pattern_matches_special_scheme(make_component_string());
    if (!matches) return std::unexpected(matches.error());
    if (*matches) protocol_matches_special_ = true;
    return {};
  }
};

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  return ConstructorStringParser(input).run();
}

}  // namespace quizora::platform::url_pattern_detail
