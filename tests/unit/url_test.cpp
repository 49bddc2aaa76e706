#include "platform/url.h"

#include <gtest/gtest.h>
#include <unicode/uidna.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/utf8.h"

namespace quizora::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The macro must be defined by the build as a string or path expression, since nothing here gives
// it a default.
const fs::path kReferenceDir = QUIZORA_REFERENCE_DIR;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The reference data is part of the tree (tests/reference): a file missing there fails the test.
#define LOAD_REFERENCE(var, relative)                                  \
  const auto var##_text = read_file(kReferenceDir / (relative));       \
  if (!var##_text) FAIL() << "reference data missing: " << (relative); \
  const std::string& var = *var##_text

// Lets the data tables choose an accessor by its name in the URL API. An unknown name records a
// failure and returns an empty string, so the calling loop carries on with its remaining cases.
std::string getter(const Url& url, const std::string& name) {
  if (name == "href") return url.href();
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.get_username();
  if (name == "password") return url.get_password();
  if (name == "host") return url.get_host();
  if (name == "hostname") return url.get_hostname();
  if (name == "port") return url.get_port();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  if (name == "hash") return url.hash();
  if (name == "origin") return url.origin().serialize();
  // There is no stored value behind this name: the query is parsed into pairs and serialized
  // again, and a null query counts as an empty one.
  if (name == "searchParams") {
    return serialize_form_urlencoded(parse_form_urlencoded(url.query.value_or("")));
  }
  ADD_FAILURE() << "unknown getter " << name;
  return {};
}

// Every name here must be one getter() knows, or each case that lists it reports a failure. Keys
// of a case outside this list, such as "input", are not compared.
const char* const kComponents[] = {"href",   "protocol", "username", "password",
                                   "host",   "hostname", "port",     "pathname",
                                   "search", "hash",     "origin",   "searchParams"};

// Every case of urltestdata.json: failure where expected, otherwise every listed getter.
TEST(UrlConformance, UrlTestData) {
  LOAD_REFERENCE(text, "wpt/urltestdata.json");
  const json data = json::parse(text);
  int passed = 0, failed = 0;
  for (const json& test : data) {
    if (!test.is_object()) continue;  // comments
    const std::string input = test["input"];
    const bool has_base = test["base"].is_string();
    const std::string base = has_base ? test["base"].get<std::string>() : "";
    auto url = has_base ? Url::parse(input, std::string_view(base)) : Url::parse(input);
    bool ok = true;
    if (test.value("failure", false)) {
      if (url) {
        ok = false;
        ADD_FAILURE() << "expected failure: <" << input << "> against <" << base << ">, got <"
                      << url->href() << ">";
      }
    } else if (!url) {
      ok = false;
      ADD_FAILURE() << "unexpected failure (" << url.error().message << "): <" << input
                    << "> against <" << base << ">";
    } else {
      for (const char* name : kComponents) {
        if (!test.contains(name)) continue;
        const std::string actual = getter(*url, name);
        if (actual != test[name].get<std::string>()) {
          ok = false;
          ADD_FAILURE() << name << " of <" << input << "> against <" << base << ">: got <" << actual
                        << ">, expected <" << test[name].get<std::string>() << ">";
        }
      }
      // The serialization must parse back to itself.
      auto again = Url::parse(url->href());
      if (!again || again->href() != url->href()) {
        ok = false;
        ADD_FAILURE() << "href of <" << input << "> does not parse back to itself";
      }
    }
    ok ? ++passed : ++failed;
  }
  std::printf("urltestdata.json: %d passed, %d failed, 0 skipped\n", passed, failed);
}

// Failure cases marked "relativeTo" do parse against a base: a hierarchical one of the input's
// own scheme (or http) for "non-opaque-path-base", also an opaque-path one for "any-base".
TEST(UrlConformance, UrlTestDataRelativeTo) {
  LOAD_REFERENCE(text, "wpt/urltestdata.json");
  const json data = json::parse(text);
  const auto opaque = Url::parse("sc:x");
  ASSERT_TRUE(opaque);
  int passed = 0;
  for (const json& test : data) {
    if (!test.is_object() || !test.contains("relativeTo")) continue;
    const std::string input = test["input"];
    const std::string kind = test["relativeTo"];
    const bool https = input.starts_with("https:");
    const auto base =
        Url::parse(https ? "https://example.org/foo/bar" : "http://example.org/foo/bar");
    ASSERT_TRUE(base);
    bool ok = Url::parse(input, &*base).has_value();
    EXPECT_TRUE(ok) << input;
    const bool with_opaque = Url::parse(input, &*opaque).has_value();
    EXPECT_EQ(with_opaque, kind == "any-base") << input;
    if (ok && with_opaque == (kind == "any-base")) ++passed;
  }
  std::printf("urltestdata.json relativeTo cases: %d passed\n", passed);
}

// The writing counterpart of getter(). Nothing a setter may return is looked at: a rejected value
// shows itself only in what the getters give afterwards, which is what the data lists.
void apply_setter(Url& url, const std::string& attribute, const std::string& value) {
  if (attribute == "href") {
    url.set_href(value);
  } else if (attribute == "protocol") {
    url.set_protocol(value);
  } else if (attribute == "username") {
    url.set_username_api(value);
  } else if (attribute == "password") {
    url.set_password_api(value);
  } else if (attribute == "host") {
    url.set_host(value);
  } else if (attribute == "hostname") {
    url.set_hostname(value);
  } else if (attribute == "port") {
    url.set_port(value);
  } else if (attribute == "pathname") {
    url.set_pathname(value);
  } else if (attribute == "search") {
    url.set_search(value);
  } else if (attribute == "hash") {
    url.set_hash(value);
  } else {
    ADD_FAILURE() << "unknown attribute " << attribute;
  }
}

// Every case of setters_tests.json. Two cases (host and hostname set to "xn--") predate the URL
// Standard's ASCII fallback for domains: under its current text the host becomes "xn--", as
// urltestdata.json expects for "https://xn--/", so those two are checked against that.
TEST(UrlConformance, SettersTests) {
  LOAD_REFERENCE(text, "wpt/setters_tests.json");
  const json data = json::parse(text);
  int passed = 0, failed = 0, adjusted = 0;
  for (const auto& [attribute, cases] : data.items()) {
    if (attribute == "comment") continue;
    for (const json& test : cases) {
      const std::string href = test["href"];
      const std::string value = test["new_value"];
      json expected = test["expected"];
      if ((attribute == "host" || attribute == "hostname") && value == "xn--" &&
          href == "https://example.com/") {
        expected = {{"href", "https://xn--/"}, {"host", "xn--"}, {"hostname", "xn--"}};
        ++adjusted;
      }
      auto url = Url::parse(href);
      if (!url) {
        ++failed;
        ADD_FAILURE() << "href does not parse: " << href;
        continue;
      }
      apply_setter(*url, attribute, value);
      bool ok = true;
      for (const auto& [name, want] : expected.items()) {
        const std::string actual = getter(*url, name);
        if (actual != want.get<std::string>()) {
          ok = false;
          ADD_FAILURE() << attribute << " = <" << value << "> on <" << href << ">: " << name
                        << " is <" << actual << ">, expected <" << want.get<std::string>() << ">";
        }
      }
      ok ? ++passed : ++failed;
    }
  }
  std::printf(
      "setters_tests.json: %d passed, %d failed, 0 skipped (%d checked against the current "
      "ASCII fallback for domains instead of the stale expectation)\n",
      passed, failed, adjusted);
}

// ---------------------------------------------------------------------------------------------
// IdnaTestV2, turned into URL host tests as web-platform-tests does.

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // Returns an owning string because callers pass temporaries such as line.substr(...), which a
  // view would outlive.
  return std::string(s);
}

// Undoes the file's \uXXXX and \x{XXXX} escapes; `""` is the empty string.
std::string unescape(const std::string& s) {
  // Only a literal pair of quotes means empty. A blank column means "same as an earlier column",
  // which the caller must test on the raw text before calling this.
  if (s == "\"\"") return {};
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'u' && i + 5 < s.size()) {
      append_utf8(out, static_cast<char32_t>(std::stoul(s.substr(i + 2, 4), nullptr, 16)));
      i += 5;
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'x' && i + 2 < s.size() &&
               s[i + 2] == '{') {
      // The digits lie between the braces: in "\x{1F600}" with i = 0, close is 8 and substr(3, 5)
      // gives "1F600".
      const std::size_t close = s.find('}', i);
      append_utf8(out,
                  static_cast<char32_t>(std::stoul(s.substr(i + 3, close - i - 3), nullptr, 16)));
      i = close;
    } else {
      // A backslash that starts neither escape form is copied like any other character.
      out += s[i];
    }
  }
  return out;
}

// Turns "[B1, C1]" into {"B1", "C1"} by dropping brackets and spaces and cutting at commas. Both
// "[]" and a blank column give an empty list, so the caller must tell those two apart itself.
std::vector<std::string> parse_statuses(const std::string& column) {
  std::vector<std::string> out;
  std::string item;
  for (char ch : column) {
    if (ch == '[' || ch == ']' || ch == ' ') continue;
    if (ch == ',') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += ch;
    }
  }
  if (!item.empty()) out.push_back(item);
  return out;
}

// Decodes without validating: the lead byte alone decides the length, so the input should be
// well-formed UTF-8. A sequence cut off at the end is decoded from the bytes present.
std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Masks off the length bits of the lead byte. For C3 A9, len is 2 and the mask 0x1F, leaving
    // 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // as ASCII.
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// True when ICU's UTS #46 data disallows a code point of `s`. Used only for cases that the
// newer data file expects to succeed: then that code point became valid or mapped after the
// Unicode version this ICU carries (new characters, Georgian capitals, Hangul fillers, ...).
bool icu_disallows_a_code_point(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and shared by later ones.
  static UIDNA* const idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  for (char32_t c : code_points(s)) {
    // Each code point is tried alone behind an "a", so the label is not empty when the code point
    // maps to nothing, and a combining mark does not stand first.
    std::string label = "a";
    append_utf8(label, c);
    char out[64];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // ICU functions return at once when handed a failing status, so an error from one code point
    // must be cleared before the next.
    status = U_ZERO_ERROR;
    uidna_nameToASCII_UTF8(idna, label.data(), static_cast<int32_t>(label.size()), out, sizeof out,
                           &info, &status);
    // Other errors, such as bidi or joiner context, depend on the surrounding label and say
    // nothing about the code point's own data, so they are ignored.
    if ((info.errors & UIDNA_ERROR_DISALLOWED) != 0) return true;
  }
  return false;
}

// Finds hosts that the URL Standard would send to the IPv4 parser, where IDNA expectations no
// longer apply. One trailing dot is dropped first: "a.3." gives true through "3", "a.3b" gives
// false, and "3.." gives false because its last label is then empty.
bool ends_in_ascii_digit_label(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  for (char ch : last) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

TEST(UrlConformance, IdnaTestV2) {
  // ICU 72 carries Unicode 15; 16.0.0 is the nearest file.
  LOAD_REFERENCE(text, "unicode/IdnaTestV2-16.0.0.txt");
  std::istringstream lines(text);
  std::string line;
  int passed = 0, failed = 0, excluded = 0, ascii_fallback = 0;
  std::map<std::string, std::vector<std::string>> skipped;  // reason -> sources
  while (std::getline(lines, line)) {
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    if (trim(line).empty()) continue;
    std::vector<std::string> columns;
    std::size_t start = 0;
    for (std::size_t semi; (semi = line.find(';', start)) != std::string::npos; start = semi + 1) {
      columns.push_back(trim(line.substr(start, semi - start)));
    }
    columns.push_back(trim(line.substr(start)));
    columns.resize(7);

    const std::string source = unescape(columns[0]);
    const std::string to_unicode = columns[1].empty() ? source : unescape(columns[1]);
    std::string expected = columns[3].empty() ? to_unicode : unescape(columns[3]);
    const std::vector<std::string> statuses =
        parse_statuses(columns[4].empty() ? columns[2] : columns[4]);

    bool affected_by_std3 = false, bidi = false, fails = false;
    for (const std::string& status : statuses) {
      if (status == "U1") affected_by_std3 = true;
      if (status.size() == 2 && status[0] == 'B') bidi = true;
      if (status != "A4_1" && status != "A4_2" && status != "U1" && status != "V2" &&
          status != "V3") {
        fails = true;
      }
    }
    for (const std::string& status : parse_statuses(columns[2])) {
      if (status == "U1") affected_by_std3 = true;
    }
    if (ends_in_ascii_digit_label(source) || ends_in_ascii_digit_label(expected) ||
        affected_by_std3 || bidi) {
      ++excluded;
      continue;
    }
    // The URL Standard keeps ASCII domains as they are, lower-cased, whatever UTS #46 says.
    if (is_ascii(source)) {
      std::string lowered = source;
      for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (fails || expected != lowered) ++ascii_fallback;
      expected = lowered;
      fails = lowered.empty();
    }
    if (source.empty()) {
      skipped["the empty input cannot be a URL host"].push_back(columns[0]);
      continue;
    }
    if (!fails && icu_disallows_a_code_point(source)) {
      skipped["code point allowed only by IDNA data newer than ICU's Unicode 15"].push_back(
          columns[0]);
      continue;
    }
    if (source.find("\xE1\xBA\x9E") != std::string::npos) {  // U+1E9E
      skipped["U+1E9E maps to U+00DF since UTS #46 15.1; ICU 72 maps it to \"ss\""].push_back(
          columns[0]);
      continue;
    }
    const auto url = Url::parse("https://" + source + "/x");
    bool ok;
    if (fails) {
      ok = !url.has_value();
      if (!ok)
        ADD_FAILURE() << "expected failure for <" << columns[0] << ">, got host <"
                      << url->get_hostname() << ">";
    } else {
      ok = url.has_value() && url->get_hostname() == expected;
      if (!ok) {
        ADD_FAILURE() << "<" << columns[0] << ">: expected host <" << expected << ">, got "
                      << (url ? "<" + url->get_hostname() + ">" : url.error().message);
      }
    }
    ok ? ++passed : ++failed;
  }
  int skipped_total = 0;
  for (const auto& [reason, sources] : skipped) skipped_total += static_cast<int>(sources.size());
  std::printf(
      "IdnaTestV2-16.0.0.txt: %d passed, %d failed, %d skipped; %d excluded by the web-platform "
      "rules (IPv4-like, UseSTD3ASCIIRules, bidi); %d of the ASCII inputs expected as the "
      "ASCII fallback gives, where UTS #46 alone differs\n",
      passed, failed, skipped_total, excluded, ascii_fallback);
  for (const auto& [reason, sources] : skipped) {
    std::printf("  skipped %zu (%s):", sources.size(), reason.c_str());
    for (const std::string& source : sources) std::printf(" <%s>", source.c_str());
    std::printf("\n");
  }
}

}  // namespace
}  // namespace quizora::platform

namespace quizora::platform {
namespace {

// ---------------------------------------------------------------------------------------------
// Hand cases for what the data files do not reach.

struct ParseCase {
  // Both members are views, so the cases must be built from string literals or other text that
  // outlives them.
  std::string_view input;
  std::string_view href;  // empty: must fail
};

TEST(Utf8, SanitizingKeepsValidTextAndReplacesEachMaximalInvalidRun) {
  using namespace std::literals;
  // The sv suffix carries the length, so text after an embedded NUL is still compared. E2 82 is a
  // valid start cut short and becomes one U+FFFD, whereas A0 may not follow ED, so the three bytes
  // of the surrogate are replaced one by one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {""sv, ""sv},
      {"plugin:path|normalize\0x"sv, "plugin:path|normalize\0x"sv},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv},
      {"a\xFF"sv, "a\xEF\xBF\xBD"sv},
      {"\xE2\x82!"sv, "\xEF\xBF\xBD!"sv},
      {"\xED\xA0\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},  // a surrogate
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(sanitize_utf8(input), expected);
}

// Input is bytes of UTF-8: invalid sequences read as U+FFFD (one per maximal invalid
// subsequence), embedded NULs are data, and oversized numbers never wrap into valid ones.
TEST(UrlParse, BytesAndNumbersAtTheEdges) {
  using namespace std::literals;
  // The numbers sit on the limits: 4294967295 is the largest 32-bit address, the next value must
  // fail, and 18446744073709551697 is 2^64 + 81. Leading zeros do not count towards a port's size,
  // and the resulting 80 is dropped as http's default. The same bad byte that fails an http host
  // is percent-encoded in the opaque host of "sc:".
  const ParseCase cases[] = {
      {"http://h/\xFF"sv, "http://h/%EF%BF%BD"},
      {"http://h/\xE2\x82?\xC3"sv, "http://h/%EF%BF%BD?%EF%BF%BD"},
      {"http://h/\xED\xA0\x80"sv, "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate
      {"http://h/a\0b#\0x"sv, "http://h/a%00b#%00x"},
      {"http://\xFF/"sv, ""},
      {"http://h%FF/"sv, ""},  // percent-decodes to invalid UTF-8
      {"sc://\xFF/"sv, "sc://%EF%BF%BD/"},
      {"http://4294967295/"sv, "http://255.255.255.255/"},
      {"http://4294967296/"sv, ""},
      {"http://0x100000000/"sv, ""},
      {"http://0x1000000000000000000000001/"sv, ""},
      {"http://99999999999999999999999999999999999.1/"sv, ""},
      {"http://1.2.3.99999999999999999999999/"sv, ""},
      {"http://h:4294967377/"sv, ""},  // 81 modulo 2^32
      {"http://h:18446744073709551697/"sv, ""},
      {"http://h:0000000000000000000080/"sv, "http://h/"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = Url::parse(input);
    if (href.empty()) {
      EXPECT_FALSE(url) << input << " gave " << (url ? url->href() : "");
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is read only
      // when there is no value.
      ASSERT_TRUE(url) << input << ": " << url.error().message;
      EXPECT_EQ(url->href(), href) << input;
    }
  }
}

TEST(UrlParse, FailureCarriesAReason) {
  const auto url = Url::parse("http://[::1/");
  ASSERT_FALSE(url);
  EXPECT_FALSE(url.error().message.empty());
  // A base that does not parse by itself makes the whole parse fail.
  EXPECT_FALSE(Url::parse("a", "not a base"));
}

// Deep or long inputs finish without trouble.
TEST(UrlParse, LongInputs) {
  // A run of 100000 dots is an ordinary segment, since only one or two dots are special; the ".."
  // after it then removes it. The percent signs that follow begin no valid escape.
  const std::string dots(100000, '.');
  auto url = Url::parse("http://h/" + dots + "/../" + std::string(50000, '%'));
  ASSERT_TRUE(url);
  std::string label(300, 'a');
  url = Url::parse("http://" + label + "." + label + "/");
  ASSERT_TRUE(url);  // DNS length limits are not the URL parser's business
  EXPECT_EQ(url->get_hostname(), label + "." + label);
  EXPECT_FALSE(domain_to_ascii(label + ".com", /*be_strict=*/true));
}

// The URL Pattern matcher and the URL API call the parser with a state override on records
// made by hand; states that need a base simply fail without one.
TEST(UrlParse, StateOverrideOnHandMadeRecords) {
  for (UrlState state : {UrlState::NoScheme, UrlState::Relative, UrlState::RelativeSlash,
                         UrlState::SpecialRelativeOrAuthority}) {
    // A new record per state keeps one attempt from affecting the next.
    Url url;
    EXPECT_FALSE(url.parse_with_override("x", state));
  }

  Url opaque;  // canonicalising an opaque pathname
  // Setting this, even to an empty string, is what marks the path as opaque. Spaces then stay as
  // they are, while control characters and non-ASCII bytes are encoded.
  opaque.opaque_path = "";
  ASSERT_TRUE(opaque.parse_with_override("a b\x01/\xC3\xA9", UrlState::OpaquePath));
  EXPECT_EQ(opaque.pathname(), "a b%01/%C3%A9");

  auto dummy = Url::parse("https://dummy.invalid/");
  ASSERT_TRUE(dummy);
  // Works on a copy because parsing with an override changes the record, and dummy is the starting
  // point for later pieces too.
  Url host = *dummy;
  EXPECT_TRUE(host.parse_with_override("EXAMPLE.com", UrlState::Hostname));
  EXPECT_EQ(host.get_hostname(), "example.com");
  EXPECT_FALSE(host.parse_with_override("a:1", UrlState::Hostname));
  EXPECT_FALSE(host.parse_with_override("a b", UrlState::Hostname));

  Url port;
  // The scheme decides the default port: with http, "80" is stored as null. Digits before the
  // first other character are used, so "8080x" gives 8080, but "x" has none and 65536 is over the
  // 16-bit limit.
  port.scheme = "http";
  EXPECT_TRUE(port.parse_with_override("80", UrlState::Port));
  EXPECT_EQ(port.port, std::nullopt);
  EXPECT_TRUE(port.parse_with_override("8080x", UrlState::Port));
  EXPECT_EQ(port.port, 8080);
  EXPECT_FALSE(port.parse_with_override("x", UrlState::Port));
  EXPECT_FALSE(port.parse_with_override("65536", UrlState::Port));

  Url path = *dummy;  // canonicalising a pathname piece
  // Parsed segments are appended to the existing ones, so the empty segment from "/" must go
  // first. From "/-a/./b/../c?#" the "." vanishes and ".." removes "b". With an override, "?" and
  // "#" do not end the path and are encoded instead.
  path.path.clear();
  path.parse_with_override("/-a/./b/../c?#", UrlState::PathStart);
  EXPECT_EQ(path.pathname(), "/-a/c%3F%23");

  Url query = *dummy;
  query.query.reset();  // the matcher may leave it null
  // As with the path, "#" is data under an override. The quote becomes %27 because dummy's scheme,
  // https, is special; the query of a non-special URL would keep it.
  query.parse_with_override("a b#'", UrlState::Query);
  EXPECT_EQ(query.query, "a%20b%23%27");
}

TEST(UrlHost, ParseAndSerialize) {
  auto host = parse_host("[0:0:1:0:0:0:0:1]");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->serialize(), "[0:0:1::1]");  // the longer run of zeros is compressed
  host = parse_host("[1:0:0:2:0:0:0:3]");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->serialize(), "[1:0:0:2::3]");
  // The last part of an IPv4 address fills all remaining bytes, so 0x7f gives 127 and 1 spreads
  // over the other three as 0.0.1.
  host = parse_host("0x7f.1");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->kind, Host::Kind::Ipv4);
  EXPECT_EQ(host->serialize(), "127.0.0.1");
  host = parse_host("a b", /*is_opaque=*/false);
  EXPECT_FALSE(host);
  host = parse_host("", /*is_opaque=*/false);
  EXPECT_FALSE(host);
  host = parse_host("", /*is_opaque=*/true);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->kind, Host::Kind::Empty);
  // Opaque hosts are not percent-decoded, so the malformed "%zz" is kept while the non-ASCII bytes
  // are encoded.
  host = parse_host("\xC3\xA9%zz", /*is_opaque=*/true);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->serialize(), "%C3%A9%zz");
}

TEST(UrlHost, DomainToAsciiStrictness) {
  struct Case {
    std::string_view input;
    std::string_view lenient;  // empty: failure
    std::string_view strict;
  };
  const Case cases[] = {
      {"Example.COM", "example.com", "example.com"},
      {"a_b.example", "a_b.example", ""},      // UseSTD3ASCIIRules only when strict
      {"-a.example", "-a.example", ""},        // CheckHyphens only when strict
      {"xn--a.example", "xn--a.example", ""},  // the ASCII fallback
      {"\xC3\xA9.example", "xn--9ca.example", "xn--9ca.example"},
      {"\xE2\x98\x95.example", "xn--53h.example", "xn--53h.example"},
      {"\xC3\xA9.xn--a", "", ""},  // non-ASCII input gets no fallback
      {"a%b", "", ""},
      {"", "", ""},
  };
  for (const auto& [input, lenient, strict] : cases) {
    const auto l = domain_to_ascii(input, false);
    const auto s = domain_to_ascii(input, true);
    // A failure is compared as an empty string, which is how the table marks it.
    EXPECT_EQ(l ? *l : "", lenient) << input;
    EXPECT_EQ(s ? *s : "", strict) << input;
  }
}

TEST(UrlOrigin, TuplesAndOpaqueOrigins) {
  // The host is lower-cased and 443 is the default for https, so this has the same origin as the
  // next URL. The blob URL takes its origin from the URL in its path.
  auto a = Url::parse("https://EXAMPLE.com:443/a");
  auto b = Url::parse("https://example.com/b?c");
  auto c = Url::parse("https://example.com:8443/");
  auto blob = Url::parse("blob:https://example.com/uuid");
  auto file = Url::parse("file:///etc/hosts");
  ASSERT_TRUE(a && b && c && blob && file);
  EXPECT_TRUE(a->origin().same_origin(b->origin()));
  EXPECT_FALSE(a->origin().same_origin(c->origin()));
  EXPECT_TRUE(blob->origin().same_origin(a->origin()));
  EXPECT_EQ(c->origin().serialize(), "https://example.com:8443");
  EXPECT_EQ(file->origin().serialize(), "null");
  // An opaque origin does not match even the one obtained from the same URL.
  EXPECT_FALSE(file->origin().same_origin(file->origin()));
}

TEST(UrlEncoding, PercentEncodeAndDecode) {
  EXPECT_EQ(percent_decode("%41%4"), "A%4");  // a trailing partial escape stays as it is
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%zz%c3%A9"), "%zz\xC3\xA9");
  EXPECT_EQ(percent_encode("a b/\xC3\xA9\xFF", EncodeSet::Component), "a%20b%2F%C3%A9%EF%BF%BD");
  EXPECT_EQ(percent_encode("*-._~!'()", EncodeSet::FormUrlencoded), "*-._%7E%21%27%28%29");
  // The empty piece between the two ampersands is dropped, "=x" has an empty name, and "e" an
  // empty value. Serializing the pairs therefore does not restore the input: "e" comes back as
  // "e=".
  const auto tuples = parse_form_urlencoded("a=b+c&&=x&d=%FF&e");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", "b c"}, {"", "x"}, {"d", "\xEF\xBF\xBD"}, {"e", ""}};
  EXPECT_EQ(tuples, want);
  EXPECT_EQ(serialize_form_urlencoded(want), "a=b+c&=x&d=%EF%BF%BD&e=");
}

}  // namespace
}  // namespace quizora::platform
