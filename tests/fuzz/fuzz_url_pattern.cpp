// URL Pattern constructor strings. The first byte picks how the rest is compiled:
//   0 mod 4: as a constructor string without a base URL;
//   1: with the base URL "https://example.com/base/index.html";
//   2: as the address pattern of an access grant;
//   3: without a base, ignoring case.
// A compiled pattern is then matched against fixed URLs: test() and exec() must agree, and so
// must matching the URL as text and as a parsed record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/url.h"
#include "platform/url_pattern.h"

using quizora::platform::Url;
using quizora::platform::UrlPattern;

namespace {

constexpr std::string_view kBase = "https://example.com/base/index.html";

constexpr std::string_view kUrls[] = {
    "https://app.quizora.com/",
    "https://app.quizora.com/join/7?code=abc#top",
    "https://user:pass@example.com:8080/base/a/b.html?q=1",
    "http://127.0.0.1/",
    "http://[::1]:3000/x",
    "file:///home/u/doc.txt",
    "mailto:someone@example.com",
    "quizora://join/7",
    "data:text/plain,hello",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0] % 4;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::optional<quizora::Result<UrlPattern>> compiled;
  switch (mode) {
    case 0:
      compiled = UrlPattern::compile(input);
      break;
    case 1:
      compiled = UrlPattern::compile(input, kBase);
      break;
    case 2:
      compiled = UrlPattern::compile_grant(input);
      break;
    default:
      compiled = UrlPattern::compile(input, std::nullopt, {.ignore_case = true});
      break;
  }
  if (!compiled->has_value()) {
    FUZZ_CHECK(!compiled->error().message.empty(), "pattern", input);
    return 0;
  }
  const UrlPattern& pattern = **compiled;
  const std::string components[] = {pattern.protocol(), pattern.username(), pattern.password(),
                                    pattern.hostname(), pattern.port(),     pattern.pathname(),
                                    pattern.search(),   pattern.hash()};
  (void)components;
  (void)pattern.has_regexp_groups();

  for (const std::string_view text : kUrls) {
    const bool matched = pattern.test(text);
    const auto result = pattern.exec(text);
    FUZZ_CHECK(matched == result.has_value(), "pattern", input, "url", std::string(text));
    const auto url = Url::parse(text);
    if (url) {
      FUZZ_CHECK(pattern.test(*url) == matched, "pattern", input, "url", std::string(text));
    }
  }
  // A relative input against a base goes through the same path as the absolute form.
  FUZZ_CHECK(
      pattern.test("a/b.html?x#y", kBase) == pattern.test("https://example.com/base/a/b.html?x#y"),
      "pattern", input);
  return 0;
}
