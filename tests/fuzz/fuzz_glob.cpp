// Glob matcher against a plain recursive reference matcher. The first byte holds the options
// (bit 0: path mode, bit 1: literal leading dot), the rest is "pattern\ntext". The reference
// covers ASCII and patterns without "**" in path mode; beyond that only compile and match run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "platform/glob.h"

using quizora::platform::Glob;
using quizora::platform::GlobMode;
using quizora::platform::GlobOptions;

namespace {

// Decides a match by recursion over a pattern position and a text position, remembering each
// answer so that no pair is worked out twice. The fuzz entry point compiles the pattern first and
// builds this reference only for a compiled pattern and a comparable input, then requires both
// answers to agree. match() leaves brackets to klass() and asks wild_ok() before a wildcard takes
// a character. The object keeps views, so the pattern and text must outlive it.
class Reference {
 public:
  Reference(std::string_view p, std::string_view t, GlobOptions o)
      : p_(p),
        t_(t),
        path_(o.mode == GlobMode::Path),
        dot_(o.require_literal_leading_dot),
        memo_((p.size() + 1) * (t.size() + 1), -1) {}

  bool run() { return match(0, 0); }

 private:
  bool hidden(std::size_t ti) const {
    // Needs ti < t_.size(). Testing ti == 0 first keeps t_[ti - 1] in range. In path mode the dot
    // in "a/.b" is hidden too, at index 2.
    return dot_ && t_[ti] == '.' && (ti == 0 || (path_ && t_[ti - 1] == '/'));
  }
  bool wild_ok(std::size_t ti) const { return !hidden(ti) && !(path_ && t_[ti] == '/'); }

  // The class starting at p_[pi] == '[': whether it holds `c`, and where it ends.
  std::optional<std::size_t> klass(std::size_t pi, char c, bool& holds) const {
    std::size_t i = pi + 1;
    bool negated = false;
    if (i < p_.size() && (p_[i] == '!' || p_[i] == '^')) negated = true, ++i;
    bool first = true;
    bool found = false;
    auto member = [&](char& out) {
      if (p_[i] == '\\') {
        if (i + 1 >= p_.size()) return false;
        out = p_[i + 1], i += 2;
      } else {
        out = p_[i], i += 1;
      }
      return true;
    };
    while (i < p_.size()) {
      // A ']' in first place is a member, also after a negation: "[]a]" holds ']' and 'a'.
      if (p_[i] == ']' && !first) {
        holds = found != negated;
        return i + 1;
      }
      first = false;
      char lo = 0;
      if (!member(lo)) return std::nullopt;
      char hi = lo;
      // A '-' just before ']' is no range, so "[a-]" holds 'a' and '-'.
      if (i + 1 < p_.size() && p_[i] == '-' && p_[i + 1] != ']') {
        ++i;
        if (!member(hi)) return std::nullopt;
      }
      if (lo <= c && c <= hi) found = true;
    }
    return std::nullopt;
  }

  bool match(std::size_t pi, std::size_t ti) {
    signed char& memo = memo_[pi * (t_.size() + 1) + ti];
    if (memo >= 0) return memo;
    bool result = false;
    if (pi == p_.size()) {
      result = ti == t_.size();
    } else if (p_[pi] == '*') {
      std::size_t next = pi;
      while (next < p_.size() && p_[next] == '*') ++next;
      for (std::size_t k = ti;; ++k) {
        if (match(next, k)) {
          result = true;
          break;
        }
        if (k == t_.size() || !wild_ok(k)) break;
      }
    } else if (ti < t_.size()) {
      if (p_[pi] == '?') {
        result = wild_ok(ti) && match(pi + 1, ti + 1);
      } else if (p_[pi] == '[') {
        bool holds = false;
        const auto end = klass(pi, t_[ti], holds);
        result = end && holds && wild_ok(ti) && match(*end, ti + 1);
      } else if (p_[pi] == '\\') {
        // A trailing backslash matches nothing. Escaped and plain characters skip wild_ok(), so
        // they can match a leading dot or a '/'.
        result = pi + 1 < p_.size() && p_[pi + 1] == t_[ti] && match(pi + 2, ti + 1);
      } else {
        result = p_[pi] == t_[ti] && match(pi + 1, ti + 1);
      }
    }
    memo = result;
    return result;
  }

  std::string_view p_;
  std::string_view t_;
  bool path_;
  bool dot_;
  // Holds -1 until a pair is computed, then 0 or 1. Both end positions count: sizes 2 and 3 give 3
  // x 4 = 12 cells, with pair (1, 2) in cell 6.
  std::vector<signed char> memo_;
};

bool ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const GlobOptions options{(data[0] & 1) ? GlobMode::Path : GlobMode::Label, (data[0] & 2) != 0};
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t newline = rest.find('\n');
  const std::string_view pattern = rest.substr(0, newline);
  const std::string_view text =
      newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

  const auto glob = Glob::compile(pattern, options);
  if (!glob) return 0;
  const bool matched = glob->matches(text);

  // The size limits keep the memo within 65 x 257 = 16705 cells.
  const bool comparable = ascii(pattern) && ascii(text) && pattern.size() <= 64 &&
                          text.size() <= 256 &&
                          !(options.mode == GlobMode::Path && pattern.find("**") != pattern.npos);
  if (comparable) {
    Reference reference(pattern, text, options);
    FUZZ_CHECK(matched == reference.run(), "pattern", std::string(pattern), "text",
               std::string(text), "glob", matched ? "match" : "no match");
  }
  return 0;
}
