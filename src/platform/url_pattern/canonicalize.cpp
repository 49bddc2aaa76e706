// Canonicalisation of component values through the URL parser: the encoding callbacks that turn
// the fixed text of a pattern, and the members of an init, into what a parsed URL would hold.
// Most run the parser on a copy of a dummy URL, from the state of their component; an IPv6
// hostname pattern is only checked and lowercased.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/url.h"
#include "platform/url_pattern/internal.h"

namespace quizora::platform::url_pattern_detail {

// Brings component values to the spelling a parsed URL would hold, so that pattern text and match
// input can be compared in one form. Most of the functions copy a shared URL that is parsed once,
// run the parser on the copy from a single component's state, and read that component back. An
// empty value stays empty without needing the parser. Values the parser is seen to refuse come
// back as a type error in the Result.
bool is_special_scheme(std::string_view scheme) {
  return std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), scheme) != kSpecialSchemes.end();
}

namespace {

// The function-local static is parsed on the first call only, and C++ makes that initialisation
// safe across threads. If the parse fails, the empty optional is kept and every later call returns
// null too.
const Url* dummy_url() {
  static const std::optional<Url> dummy = []() -> std::optional<Url> {
    auto parsed = Url::parse("https://dummy.invalid/");
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }();
  return dummy ? &*dummy : nullptr;
}

// Hands out a copy because the canonicalisers overwrite parts of it; the shared static must stay
// as parsed.
Result<Url> new_dummy_url() {
  const Url* dummy = dummy_url();
  if (!dummy) return std::unexpected(type_error("URL parser unavailable"));
  return *dummy;
}

}  // namespace

// The value stands as the scheme of a whole URL, so "HTTP" comes back as "http".
Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto parsed = Url::parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) return std::unexpected(type_error("Invalid protocol: " + std::string(value)));
  return parsed->scheme;
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->set_username(value);
  return dummy->username;
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->set_password(value);
  return dummy->password;
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  if (!dummy->parse_with_override(value, UrlState::Hostname)) {
    return std::unexpected(type_error("Invalid hostname: " + std::string(value)));
  }
  return dummy->host ? dummy->host->serialize() : std::string();
}

// Checks characters rather than the shape of an address, since the fixed text of a pattern may be
// just a piece of one: "[2001:DB8:" gives "[2001:db8:". A '.' is refused.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    if (!is_ascii_hex(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
      return std::unexpected(type_error("Invalid IPv6 hostname: " + std::string(value)));
    }
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // Without a protocol no port is a default one. (Left on the dummy URL's "https", "443" would
  // vanish, and a port pattern such as "443*" would turn into "*".)
  dummy->scheme = protocol ? std::string(*protocol) : std::string();
  if (!dummy->parse_with_override(value, UrlState::Port)) {
    return std::unexpected(type_error("Invalid port: " + std::string(value)));
  }
  // Printing the parsed number drops leading zeros: without a protocol, "0080" gives "80". With
  // "https", "443" is the default port and gives an empty string.
  return dummy->port ? std::to_string(*dummy->port) : std::string();
}

// Has the one-argument shape of EncodingCallback, which has no room for a protocol.
Result<std::string> canonicalize_port(std::string_view value) {
  return canonicalize_port_for(value, std::nullopt);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // The parser would add a missing leading slash, and would resolve a leading "..". With "/-" in
  // front, "../a" is parsed as "/-../a", whose first segment is an ordinary name, and cutting two
  // characters gives "../a" back.
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // Drops the dummy URL's own path, so that only the value's segments are serialised.
  dummy->path.clear();
  dummy->parse_with_override(modified, UrlState::PathStart);
  std::string result = dummy->serialize_path();
  // The path can shrink below the prefix: "a/.." is parsed as "/-a/.." and leaves "/". The size
  // check keeps substr(2) from throwing there.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->path.clear();
  dummy->opaque_path = std::string();
  if (!dummy->parse_with_override(value, UrlState::OpaquePath)) {
    return std::unexpected(type_error("Invalid pathname: " + std::string(value)));
  }
  return dummy->serialize_path();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // The query starts present but empty, as in the standard's search setter, before the parser
  // fills it.
  dummy->query = std::string();
  dummy->parse_with_override(value, UrlState::Query);
  return dummy->query.value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = new_dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->fragment = std::string();
  dummy->parse_with_override(value, UrlState::Fragment);
  return dummy->fragment.value_or(std::string());
}

}  // namespace quizora::platform::url_pattern_detail
