#include "platform/url_pattern.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"

namespace {

using json = nlohmann::json;
using quizora::platform::Url;
using quizora::platform::UrlPattern;
using quizora::platform::UrlPatternInit;
using quizora::platform::UrlPatternInput;
using quizora::platform::UrlPatternOptions;
using quizora::platform::UrlPatternResult;

// Argument shapes that the URL Pattern API rejects with a TypeError at run time are not
// expressible with this typed interface at all: an init together with a separate base URL
// (for the constructor and for test/exec), and options before the base URL.
template <class... Args>
concept CanCompile = requires(Args... args) {
  UrlPattern::compile(args...);
};
template <class... Args>
concept CanMatch = requires(const UrlPattern& p, Args... args) {
  p.test(args...);
  p.exec(args...);
};
static_assert(!CanCompile<UrlPatternInit, std::string_view>);
static_assert(!CanCompile<std::string_view, UrlPatternOptions, std::string_view>);
static_assert(!CanMatch<UrlPatternInit, std::string_view>);
static_assert(CanCompile<std::string_view, std::optional<std::string_view>, UrlPatternOptions>);
static_assert(CanMatch<std::string_view, std::string_view>);

constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

std::string pattern_component(const UrlPattern& p, std::string_view name) {
  if (name == "protocol") return p.protocol();
  if (name == "username") return p.username();
  if (name == "password") return p.password();
  if (name == "hostname") return p.hostname();
  if (name == "port") return p.port();
  if (name == "pathname") return p.pathname();
  if (name == "search") return p.search();
  return p.hash();
}

const quizora::platform::UrlPatternComponentResult& result_component(const UrlPatternResult& r,
                                                                     std::string_view name) {
  if (name == "protocol") return r.protocol;
  if (name == "username") return r.username;
  if (name == "password") return r.password;
  if (name == "hostname") return r.hostname;
  if (name == "port") return r.port;
  if (name == "pathname") return r.pathname;
  if (name == "search") return r.search;
  return r.hash;
}

std::optional<std::string> init_component(const UrlPatternInit& init, std::string_view name) {
  if (name == "protocol") return init.protocol;
  if (name == "username") return init.username;
  if (name == "password") return init.password;
  if (name == "hostname") return init.hostname;
  if (name == "port") return init.port;
  if (name == "pathname") return init.pathname;
  if (name == "search") return init.search;
  return init.hash;
}

// The URL getter of that name, without the delimiters ":", "?" and "#".
std::string url_component(const Url& url, std::string_view name) {
  if (name == "protocol") return url.scheme;
  if (name == "hostname") return url.get_hostname();
  if (name == "port") return url.get_port();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search().empty() ? "" : url.search().substr(1);
  return url.hash().empty() ? "" : url.hash().substr(1);
}

UrlPatternInit to_init(const json& object) {
  UrlPatternInit init;
  auto take = [&](const char* key, std::optional<std::string>& into) {
    if (object.contains(key)) into = object[key].get<std::string>();
  };
  take("protocol", init.protocol);
  take("username", init.username);
  take("password", init.password);
  take("hostname", init.hostname);
  take("port", init.port);
  take("pathname", init.pathname);
  take("search", init.search);
  take("hash", init.hash);
  take("baseURL", init.base_url);
  return init;
}

// The data holds a few lone UTF-16 surrogates as JSON escapes; a USVString conversion turns them
// into U+FFFD, and so does this (a strict JSON parser refuses them otherwise).
std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](size_t at, unsigned& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      const int digit = std::isdigit(static_cast<unsigned char>(c))
                            ? c - '0'
                            : (std::isxdigit(static_cast<unsigned char>(c))
                                   ? (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                                   : -1);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    unsigned lead = 0;
    if (i + 1 < text.size() && text[i + 1] == 'u' && hex4(i + 2, lead) && lead >= 0xD800 &&
        lead <= 0xDFFF) {
      unsigned trail = 0;
      if (lead <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
          hex4(i + 8, trail) && trail >= 0xDC00 && trail <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
      continue;
    }
    out += text.substr(i, 2);
    i += 2;
  }
  return out;
}

bool truthy_string(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() &&
         !object[key].get<std::string>().empty();
}

// Runs one case of urlpatterntestdata.json by the rules of the web-platform-tests harness.
// Returns the failures; `rejected_by_type` tells when the case's erroring call has no form in
// this interface (see the static_asserts above).
std::vector<std::string> run_case(const json& entry, bool& rejected_by_type) {
  std::vector<std::string> failures;
  rejected_by_type = false;
  const json& args = entry["pattern"];
  const bool expect_error = entry.contains("expected_obj") && entry["expected_obj"] == "error";

  std::optional<quizora::Result<UrlPattern>> compiled;
  if (args.empty()) {
    compiled = UrlPattern::compile(UrlPatternInit{});
  } else if (args[0].is_object()) {
    if (args.size() == 1) {
      compiled = UrlPattern::compile(to_init(args[0]));
    } else if (args[1].is_object()) {
      compiled = UrlPattern::compile(to_init(args[0]),
                                     UrlPatternOptions{args[1].value("ignoreCase", false)});
    }
  } else {
    const std::string text = args[0].get<std::string>();
    if (args.size() == 1) {
      compiled = UrlPattern::compile(text);
    } else if (args[1].is_string()) {
      UrlPatternOptions options;
      if (args.size() > 2) options.ignore_case = args[2].value("ignoreCase", false);
      compiled = UrlPattern::compile(text, args[1].get<std::string>(), options);
    } else if (args.size() == 2) {
      compiled = UrlPattern::compile(text, std::nullopt,
                                     UrlPatternOptions{args[1].value("ignoreCase", false)});
    }
  }
  if (!compiled) {
    rejected_by_type = true;
    if (!expect_error) failures.push_back("argument shape has no form in the interface");
    return failures;
  }
  if (expect_error) {
    if (compiled->has_value()) failures.push_back("compiled, but the case expects an error");
    return failures;
  }
  if (!compiled->has_value()) {
    failures.push_back("compile failed: " + compiled->error().message);
    return failures;
  }
  const UrlPattern& pattern = **compiled;

  // Expected pattern strings, with the harness's defaults.
  const json expected_obj = entry.value("expected_obj", json::object());
  const json empty_components = entry.value("exactly_empty_components", json::array());
  auto exactly_empty = [&](const char* component) {
    return std::find(empty_components.begin(), empty_components.end(), component) !=
           empty_components.end();
  };
  std::optional<Url> base;
  if (!args.empty() && truthy_string(args[0], "baseURL")) {
    base = Url::parse(args[0]["baseURL"].get<std::string>()).value();
  } else if (args.size() > 1 && args[1].is_string()) {
    base = Url::parse(args[1].get<std::string>()).value();
  }
  const std::map<std::string, std::vector<std::string>> earlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  for (const char* component : kComponents) {
    std::string expected;
    if (expected_obj.contains(component)) {
      expected = expected_obj[component].get<std::string>();
    } else if (exactly_empty(component)) {
      expected = "";
    } else if (!args.empty() && truthy_string(args[0], component)) {
      expected = args[0][component].get<std::string>();
    } else if (!args.empty() && args[0].is_object() &&
               std::any_of(earlier.at(component).begin(), earlier.at(component).end(),
                           [&](const std::string& c) { return args[0].contains(c); })) {
      expected = "*";
    } else if (base && std::string_view(component) != "username" &&
               std::string_view(component) != "password") {
      expected = url_component(*base, component);
    } else {
      expected = "*";
    }
    const std::string actual = pattern_component(pattern, component);
    if (actual != expected) {
      failures.push_back(std::string("pattern ") + component + ": got \"" + actual +
                         "\", expected \"" + expected + "\"");
    }
  }

  // test() and exec().
  const json inputs = entry.value("inputs", json::array());
  const json& expected_match = entry["expected_match"];
  std::optional<bool> tested;
  std::optional<std::optional<UrlPatternResult>> executed;
  if (inputs.empty()) {
    tested = pattern.test(UrlPatternInit{});
    executed = pattern.exec(UrlPatternInit{});
  } else if (inputs[0].is_object() && inputs.size() == 1) {
    tested = pattern.test(to_init(inputs[0]));
    executed = pattern.exec(to_init(inputs[0]));
  } else if (inputs[0].is_string()) {
    const std::string url = inputs[0].get<std::string>();
    std::optional<std::string> base_url;
    if (inputs.size() > 1) base_url = inputs[1].get<std::string>();
    tested = pattern.test(url, base_url);
    executed = pattern.exec(url, base_url);
    if (auto parsed = base_url ? Url::parse(url, *base_url) : Url::parse(url)) {
      if (pattern.test(*parsed) != *tested) failures.push_back("test(Url) differs from test()");
    }
  }
  if (!tested) {
    rejected_by_type = true;
    if (expected_match != "error") failures.push_back("input shape has no form in the interface");
    return failures;
  }
  if (expected_match == "error") {
    failures.push_back("matched, but the case expects an error");
    return failures;
  }
  if (*tested != !expected_match.is_null()) {
    failures.push_back(std::string("test() returned ") + (*tested ? "true" : "false"));
  }
  if (expected_match.is_null()) {
    if (executed->has_value()) failures.push_back("exec() matched");
    return failures;
  }
  if (!executed->has_value()) {
    failures.push_back("exec() did not match");
    return failures;
  }
  const UrlPatternResult& result = **executed;

  const json expected_inputs = expected_match.value("inputs", inputs);
  if (result.inputs.size() != expected_inputs.size()) {
    failures.push_back("exec() inputs size " + std::to_string(result.inputs.size()));
  } else {
    for (size_t i = 0; i < result.inputs.size(); ++i) {
      if (const auto* text = std::get_if<std::string>(&result.inputs[i])) {
        if (!expected_inputs[i].is_string() || *text != expected_inputs[i].get<std::string>()) {
          failures.push_back("exec() inputs[" + std::to_string(i) + "]");
        }
        continue;
      }
      const auto& init = std::get<UrlPatternInit>(result.inputs[i]);
      for (const char* component : kComponents) {
        std::optional<std::string> want;
        if (expected_inputs[i].contains(component)) {
          want = expected_inputs[i][component].get<std::string>();
        }
        if (init_component(init, component) != want) {
          failures.push_back("exec() inputs[" + std::to_string(i) + "]." + component);
        }
      }
    }
  }

  for (const char* component : kComponents) {
    std::string want_input;
    std::map<std::string, std::optional<std::string>> want_groups;
    if (expected_match.contains(component)) {
      want_input = expected_match[component]["input"].get<std::string>();
      for (const auto& [name, value] : expected_match[component]["groups"].items()) {
        want_groups[name] =
            value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
      }
    } else if (!exactly_empty(component)) {
      want_groups["0"] = "";
    }
    const auto& got = result_component(result, component);
    std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(),
                                                                 got.groups.end());
    if (got.input != want_input) {
      failures.push_back(std::string("exec() ") + component + ".input: got \"" + got.input +
                         "\", expected \"" + want_input + "\"");
    }
    if (got_groups != want_groups) {
      std::string text;
      for (const auto& [name, value] : got_groups) {
        text += name + "=" + (value ? "\"" + *value + "\"" : "undefined") + " ";
      }
      failures.push_back(std::string("exec() ") + component + ".groups: got " + text);
    }
  }
  return failures;
}

// Every case of the web-platform-tests URLPattern data. None is skipped: the regular
// expressions in the data (class set subtraction and intersection among them) all translate.
TEST(UrlPatternConformance, WebPlatformTestsData) {
  const std::filesystem::path file =
      std::filesystem::path(QUIZORA_REFERENCE_DIR) / "wpt" / "urlpatterntestdata.json";
  ASSERT_TRUE(std::filesystem::exists(file)) << "reference data missing: " << file;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const json data = json::parse(replace_lone_surrogates(text.str()));

  size_t passed = 0;
  size_t by_type = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    bool rejected_by_type = false;
    const auto failures = run_case(data[i], rejected_by_type);
    if (failures.empty()) {
      ++passed;
      if (rejected_by_type) ++by_type;
      continue;
    }
    std::string message;
    for (const auto& f : failures) message += "\n  " + f;
    ADD_FAILURE() << "case " << i << ": pattern " << data[i]["pattern"].dump() << " inputs "
                  << data[i].value("inputs", json::array()).dump() << message;
  }
  std::cout << "[ URLPattern ] " << passed << " of " << data.size() << " cases passed (" << by_type
            << " of them are argument shapes the interface rejects by type), 0 skipped"
            << std::endl;
  EXPECT_EQ(passed, data.size());
}

// Access-grant address patterns and the opener's scope patterns, matched as URL text and as a
// parsed URL record (the two must agree).
struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

constexpr MatchCase kGrantCases[] = {
    // The shipped remote grant: the application address followed by "*".
    {"https://app.quizora.com/*", "https://app.quizora.com/", true},
    {"https://app.quizora.com/*", "https://app.quizora.com/quiz/7?code=ab#q3", true},
    {"https://app.quizora.com/*", "https://app.quizora.com:443/quiz", true},
    {"https://app.quizora.com/*", "HTTPS://APP.QUIZORA.COM/Quiz", true},
    {"https://app.quizora.com/*", "https://user:secret@app.quizora.com/", true},
    {"https://app.quizora.com/*", "https://app.quizora.com:8443/", false},
    {"https://app.quizora.com/*", "http://app.quizora.com/", false},
    {"https://app.quizora.com/*", "wss://app.quizora.com/", false},
    {"https://app.quizora.com/*", "https://app.quizora.com.evil.example/", false},
    {"https://app.quizora.com/*", "https://evil.example/app.quizora.com/", false},
    {"https://app.quizora.com/*", "https://quizora.com/", false},
    {"https://app.quizora.com/*", "https://äpp.quizora.com/", false},
    // Grants without a path, or with "/", cover the whole origin.
    {"https://app.quizora.com", "https://app.quizora.com/any/page?x=1#y", true},
    {"https://app.quizora.com/", "https://app.quizora.com/any/page?x=1#y", true},
    {"https://app.quizora.com/quiz/*", "https://app.quizora.com/quiz/7?x#y", true},
    {"https://app.quizora.com/quiz/*", "https://app.quizora.com/admin", false},
    // An IDN host in the pattern is compared in its ASCII form.
    {"https://bücher.example/*", "https://BÜCHER.example/a", true},
    {"https://bücher.example/*", "https://xn--bcher-kva.example/", true},
    {"https://bücher.example/*", "https://bucher.example/", false},
};

constexpr MatchCase kOpenerCases[] = {
    {"mailto:*", "mailto:someone@example.com", true},
    {"mailto:*", "MAILTO:someone@example.com?subject=hi", true},
    {"mailto:*", "https://example.com/", false},
    {"mailto:*", "tel:+15551234", false},
    {"tel:*", "tel:+15551234", true},
    {"tel:*", "telnet://example.com/", false},
    {"http://*", "http://example.com/", true},
    {"http://*", "HTTP://EXAMPLE.COM/a?q=1#f", true},
    {"http://*", "http://example.com:80/x", true},
    {"http://*", "http://user:pw@example.com/", true},
    {"http://*", "http://bücher.example/", true},
    {"http://*", "http://127.0.0.1/", true},
    {"http://*", "http://example.com:8080/", false},
    {"http://*", "https://example.com/", false},
    {"https://*", "https://example.com/", true},
    {"https://*", "https://[::1]/", true},
    {"https://*", "https://example.com:443/", true},
    {"https://*", "https://example.com:8443/", false},
    {"https://*", "http://example.com/", false},
    {"https://*", "file:///etc/passwd", false},
};

void expect_matches(const UrlPattern& pattern, const MatchCase& c) {
  SCOPED_TRACE(std::string(c.pattern) + " vs " + c.url);
  EXPECT_EQ(pattern.test(c.url), c.matches);
  EXPECT_EQ(pattern.exec(c.url).has_value(), c.matches);
  auto url = Url::parse(c.url);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(pattern.test(*url), c.matches);
}

TEST(UrlPatternGrant, MatchesTheOriginOfTheAddress) {
  for (const auto& c : kGrantCases) {
    auto pattern = UrlPattern::compile_grant(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern << ": " << pattern.error().message;
    expect_matches(*pattern, c);
  }
}

TEST(UrlPatternGrant, OpenerScopePatterns) {
  for (const auto& c : kOpenerCases) {
    auto plain = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(plain.has_value()) << c.pattern << ": " << plain.error().message;
    expect_matches(*plain, c);
    // For these patterns the grant adjustments change nothing.
    auto grant = UrlPattern::compile_grant(c.pattern);
    ASSERT_TRUE(grant.has_value());
    expect_matches(*grant, c);
  }
}

TEST(UrlPatternGrant, AdjustsMissingAndEmptyComponents) {
  auto shipped = UrlPattern::compile_grant("https://app.quizora.com/*");
  ASSERT_TRUE(shipped.has_value());
  EXPECT_EQ(shipped->protocol(), "https");
  EXPECT_EQ(shipped->hostname(), "app.quizora.com");
  EXPECT_EQ(shipped->port(), "");
  EXPECT_EQ(shipped->pathname(), "/*");
  EXPECT_EQ(shipped->search(), "*");
  EXPECT_EQ(shipped->hash(), "*");

  // Written-out empty search and hash, and the root path, become wildcards too.
  auto bare = UrlPattern::compile_grant("https://app.quizora.com:443/?#");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->port(), "");
  EXPECT_EQ(bare->pathname(), "*");
  EXPECT_EQ(bare->search(), "*");
  EXPECT_EQ(bare->hash(), "*");
  // The plain constructor keeps them exact.
  auto exact = UrlPattern::compile("https://app.quizora.com/?#");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->pathname(), "/");
  EXPECT_EQ(exact->search(), "");
  EXPECT_FALSE(exact->test("https://app.quizora.com/quiz"));

  // A grant must name its protocol; bad patterns are errors, not match-nothing patterns.
  for (const char* bad : {"/quiz/*", "app.quizora.com/*", "https://app.quizora.com/(", "(x:"}) {
    auto r = UrlPattern::compile_grant(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

// Regular expression groups: ECMAScript syntax as browsers compile it (the `v` flag), matched
// here by PCRE2.
struct RegexpCase {
  const char* pathname;  // pattern
  const char* input;
  bool matches;
  const char* group;  // name of a group to check, or nullptr
  const char* value;  // its expected value
};

constexpr RegexpCase kRegexpCases[] = {
    {"/(\\d+)", "/123", true, "0", "123"},
    {"/(\\d+)", "/12a", false, nullptr, nullptr},
    {"/([^]+)", "/a/b", true, "0", "a/b"},
    {"/([[a-z]--[aeiou]]+)", "/bcd", true, "0", "bcd"},
    {"/([[a-z]--[aeiou]]+)", "/bad", false, nullptr, nullptr},
    {"/([\\w&&[^_]]+)", "/a_b", false, nullptr, nullptr},
    {"/([\\q{abc|d}]+)", "/abcd", true, "0", "abcd"},
    {"/([\\q{abc|d}]+)", "/ab", false, nullptr, nullptr},
    {"/((?<w>[a-z]+)-\\k<w>)", "/ab-ab", true, "0", "ab-ab"},
    {"/((?<w>[a-z]+)-\\k<w>)", "/ab-cd", false, nullptr, nullptr},
    // \1 counts the groups of the whole expression, ":a" being the first.
    {"/:a/(\\1)", "/x/x", true, "a", "x"},
    {"/:a/(\\1)", "/x/y", false, nullptr, nullptr},
    {"/((?i:abc))", "/ABC", true, "0", "ABC"},
    {"/((?!admin)[a-z]+)", "/admin", false, nullptr, nullptr},
    {"/((?!admin)[a-z]+)", "/user", true, "0", "user"},
    {"/(\\u{61}\\x62\\u0063)", "/abc", true, "0", "abc"},
    {"/(\\p{Letter}+)", "/abc", true, "0", "abc"},
    {"/(\\p{sc=Latin}+)", "/abc", true, "0", "abc"},
    {"/(a{2,3})", "/aaaa", false, nullptr, nullptr},
    // `$` ends the input only, and `.` does not match a line terminator, as in ECMAScript.
    {"/(.*$)", "/a", true, "0", "a"},
};

TEST(UrlPatternRegexp, EcmascriptSemantics) {
  for (const auto& c : kRegexpCases) {
    SCOPED_TRACE(std::string(c.pathname) + " vs " + c.input);
    UrlPatternInit init;
    init.pathname = c.pathname;
    auto pattern = UrlPattern::compile(init);
    ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
    EXPECT_TRUE(pattern->has_regexp_groups());
    UrlPatternInit input;
    input.pathname = c.input;
    const auto result = pattern->exec(input);
    ASSERT_EQ(result.has_value(), c.matches);
    if (c.group) {
      EXPECT_EQ(result->pathname.group(c.group), std::optional<std::string>(c.value));
    }
  }
}

TEST(UrlPatternRegexp, RejectsWhatEcmascriptRejects) {
  // Each is valid PCRE2 or close to it, but not an ECMAScript expression in `v` mode.
  for (const char* pathname :
       {"/(a++)", "/(\\H)", "/((?R))", "/(a{2,1})", "/(x{)", "/(a]b)", "/(\\2)", "/([a-])",
        "/([a-z&&b])", "/([a&&&b])", "/(\\p{Lettr})", "/(\\k<nope>)", "/((?<n>a)(?<n>b))",
        "/((?=a)*)", "/(\\c1)", "/(\\u{110000})", "/((?ii:a))"}) {
    UrlPatternInit init;
    init.pathname = pathname;
    auto pattern = UrlPattern::compile(init);
    EXPECT_FALSE(pattern.has_value()) << pathname;
    if (!pattern) {
      EXPECT_FALSE(pattern.error().message.empty());
    }
  }
}

TEST(UrlPatternRegexp, DeepNestingFailsCleanly) {
  const size_t n = 20000;
  std::string groups = "/(";
  for (size_t i = 0; i < n; ++i) groups += "(?:";
  groups += "a";
  for (size_t i = 0; i < n; ++i) groups += ")";
  groups += ")";
  const std::string classes = "/(" + std::string(n, '[') + "a" + std::string(n, ']') + ")";
  for (const std::string& pathname : {groups, classes}) {
    UrlPatternInit init;
    init.pathname = pathname;
    EXPECT_FALSE(UrlPattern::compile(init).has_value());
  }
  // Nesting within the limit still compiles.
  UrlPatternInit modest;
  modest.pathname = "/((?:(?:(?:[[a-z]--[q]])+)))";
  EXPECT_TRUE(UrlPattern::compile(modest).has_value());
}

TEST(UrlPatternMatch, IgnoreCaseAndGroups) {
  auto insensitive = UrlPattern::compile("https://x.test/Quiz/:id", std::nullopt, {true});
  ASSERT_TRUE(insensitive.has_value());
  EXPECT_TRUE(insensitive->test("https://x.test/quiz/7"));
  EXPECT_FALSE(insensitive->has_regexp_groups());
  auto sensitive = UrlPattern::compile("https://x.test/Quiz/:id");
  ASSERT_TRUE(sensitive.has_value());
  EXPECT_FALSE(sensitive->test("https://x.test/quiz/7"));

  // Optional groups that do not take part are absent, not empty.
  auto optional = UrlPattern::compile("https://x.test/join/:code?");
  ASSERT_TRUE(optional.has_value());
  auto without = optional->exec("https://x.test/join");
  ASSERT_TRUE(without.has_value());
  ASSERT_EQ(without->pathname.groups.size(), 1u);
  EXPECT_EQ(without->pathname.groups[0].first, "code");
  EXPECT_EQ(without->pathname.groups[0].second, std::nullopt);
  auto with = optional->exec("https://x.test/join/ab12");
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(with->pathname.group("code"), std::optional<std::string>("ab12"));
  EXPECT_EQ(with->inputs.size(), 1u);

  // A relative input resolves against the base given with it; unparsable input matches nothing.
  EXPECT_TRUE(optional->test("../join/x", "https://x.test/a/b"));
  EXPECT_FALSE(optional->test("not a url"));
  EXPECT_FALSE(optional->test("/join/x", "not a base"));
}

}  // namespace
