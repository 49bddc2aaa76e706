// URL parser, serializer, getters and setters. The first byte picks what the rest is:
//   '0' (and every byte = 0 mod 4): an input parsed without a base;
//   '1': "base\ninput", the base given as text;
//   '2': "base\ninput", the base parsed first and given as a record (must agree with '1');
//   '3': a second byte picks a setter, then "url\nvalue".
// Every URL that comes out must serialise to an href that parses back to the same href, and its
// getters must agree with the serialisation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/url.h"

using quizora::platform::Url;

namespace {

void check_url(const Url& url, const std::string& input) {
  const std::string href = url.href();
  const auto again = Url::parse(href);
  FUZZ_CHECK(again.has_value(), "input", input, "href", href);
  FUZZ_CHECK(again->href() == href, "input", input, "href", href, "reparsed", again->href());

  FUZZ_CHECK(url.protocol() == url.scheme + ":", "href", href);
  const std::string without_fragment = url.serialize(true);
  const std::string expected =
      url.fragment ? without_fragment + "#" + *url.fragment : without_fragment;
  FUZZ_CHECK(href == expected, "href", href, "without fragment", without_fragment);
  FUZZ_CHECK(href.starts_with(url.protocol()), "href", href);

  const std::string search = url.search();
  const std::string hash = url.hash();
  FUZZ_CHECK(search.empty() || search.front() == '?', "search", search);
  FUZZ_CHECK(hash.empty() || hash.front() == '#', "hash", hash);
  FUZZ_CHECK(href.find(url.pathname()) != std::string::npos, "href", href, "pathname",
             url.pathname());
  FUZZ_CHECK(href.find(url.get_host()) != std::string::npos, "href", href, "host", url.get_host());
  (void)url.get_hostname();
  (void)url.get_port();
  (void)url.get_username();
  (void)url.get_password();
  (void)url.origin().serialize();
}

void check_host(std::string_view input, bool opaque) {
  const auto host = quizora::platform::parse_host(input, opaque);
  if (!host) return;
  const std::string text = host->serialize();
  const auto again = quizora::platform::parse_host(text, opaque);
  FUZZ_CHECK(again.has_value(), "input", std::string(input), "host", text);
  FUZZ_CHECK(again->serialize() == text, "host", text, "reparsed", again->serialize());
}

void apply_setter(Url& url, unsigned which, std::string_view value) {
  switch (which % 10) {
    case 0:
      url.set_href(value);
      break;
    case 1:
      url.set_protocol(value);
      break;
    case 2:
      url.set_username_api(value);
      break;
    case 3:
      url.set_password_api(value);
      break;
    case 4:
      url.set_host(value);
      break;
    case 5:
      url.set_hostname(value);
      break;
    case 6:
      url.set_port(value);
      break;
    case 7:
      url.set_pathname(value);
      break;
    case 8:
      url.set_search(value);
      break;
    default:
      url.set_hash(value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0] % 4;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string input(rest);

  if (mode == 0) {
    if (const auto url = Url::parse(rest)) check_url(*url, input);
    check_host(rest, false);
    check_host(rest, true);
    return 0;
  }

  if (mode == 3) {
    if (rest.empty()) return 0;
    const unsigned which = static_cast<unsigned char>(rest.front());
    const std::string_view body = rest.substr(1);
    const std::size_t newline = body.find('\n');
    if (newline == std::string_view::npos) return 0;
    auto url = Url::parse(body.substr(0, newline));
    if (!url) return 0;
    apply_setter(*url, which, body.substr(newline + 1));
    check_url(*url, input);
    return 0;
  }

  const std::size_t newline = rest.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view base_text = rest.substr(0, newline);
  const std::string_view relative = rest.substr(newline + 1);
  const auto with_text = Url::parse(relative, base_text);
  if (with_text) check_url(*with_text, input);
  if (mode == 2) {
    const auto base = Url::parse(base_text);
    if (!base) {
      FUZZ_CHECK(!with_text.has_value(), "input", input);
      return 0;
    }
    const auto with_record = Url::parse(relative, &*base);
    FUZZ_CHECK(with_record.has_value() == with_text.has_value(), "input", input);
    if (with_record) {
      FUZZ_CHECK(with_record->href() == with_text->href(), "input", input, "with text",
                 with_text->href(), "with record", with_record->href());
    }
  }
  return 0;
}
