#pragma once

// URL patterns as browsers match them (the WHATWG URL Pattern Standard): constructor strings and
// init dictionaries, per-component canonicalisation through the URL parser, pattern strings,
// `test` and `exec`. Regular expressions are ECMAScript expressions (with the `v` flag, as the
// standard compiles them); they are translated to PCRE2 and compiled once, when the pattern is.
//
// A compiled UrlPattern is immutable; copies share the compiled expressions, and matching is
// safe from any number of threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"

namespace quizora::platform {

// The URLPatternInit dictionary: an absent member is std::nullopt, which differs from "".
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  bool operator==(const UrlPatternInit&) const = default;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

// What test() and exec() were given: a URL string (and its base, as a second entry) or an init.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternComponentResult {
  std::string input;
  // Groups in the order the pattern names them; a group that did not take part is std::nullopt.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;

  // The value of the group `name`; std::nullopt when there is no such group or it did not take
  // part.
  std::optional<std::string> group(std::string_view name) const;
};

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

class UrlPattern {
 public:
  // new URLPattern(string, baseURL?, options). A string without a protocol needs a base URL.
  static Result<UrlPattern> compile(std::string_view constructor_string,
                                    std::optional<std::string_view> base_url = std::nullopt,
                                    UrlPatternOptions options = {});
  // new URLPattern(init, options). The init's own base_url member is honoured.
  static Result<UrlPattern> compile(const UrlPatternInit& init, UrlPatternOptions options = {});

  // An address pattern of an access grant: the constructor string (which must name a protocol)
  // with a search and a hash that are missing or empty read as "*", and a pathname that is
  // missing, empty or exactly "/" read as "*". So "https://host" and "https://host/" match
  // every page of that origin.
  static Result<UrlPattern> compile_grant(std::string_view constructor_string);

  // Whether the pattern matches. A URL string that does not parse (against the base, if any)
  // matches nothing; so does an init whose values cannot be canonicalised.
  bool test(std::string_view url, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const UrlPatternInit& input) const;
  // Matches an already parsed URL directly, without serialising or parsing it again.
  bool test(const Url& url) const;

  // The per-component inputs and groups of a match, or std::nullopt when it does not match.
  std::optional<UrlPatternResult> exec(
      std::string_view url, std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;
  std::optional<UrlPatternResult> exec(const Url& url) const;

  // The normalised pattern strings of the components.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;

  // Whether any component uses a custom regular expression group.
  bool has_regexp_groups() const;

  struct Component;  // one compiled component; defined in the implementation

 private:
  UrlPattern() = default;
  std::shared_ptr<const std::vector<Component>> components_;  // the eight, in URL order
};

}  // namespace quizora::platform
