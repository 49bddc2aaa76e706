#pragma once

// URL parsing and serialising as browsers do it (the WHATWG URL Standard): the basic URL parser
// with a base URL and state overrides, hosts (domains through UTS #46, IPv4, IPv6, opaque),
// the serialiser, origins and the component getters and setters of the URL API.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace quizora::platform {

struct Host {
  enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };
  Kind kind = Kind::Empty;
  std::string text;                     // Domain (ASCII, lower case) and Opaque hosts
  std::uint32_t ipv4 = 0;               // Ipv4
  std::array<std::uint16_t, 8> ipv6{};  // Ipv6, pieces in order

  // The host serializer: IPv6 in brackets, compressed.
  std::string serialize() const;
  bool operator==(const Host&) const = default;
};

// Parses a host as the host parser does; `is_opaque` is true for hosts of non-special URLs.
Result<Host> parse_host(std::string_view input, bool is_opaque = false);

struct Origin {
  bool opaque = true;
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;

  // The ASCII serialization: "null" for an opaque origin.
  std::string serialize() const;
  // Tuple origins compare by value; an opaque origin equals no other origin.
  bool same_origin(const Origin& other) const;
};

// States of the basic URL parser; the ones the URL API and the URL Pattern matcher use as a
// state override.
enum class UrlState {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The URL record. A default-constructed Url is "a new URL record": empty scheme, username and
// password, null host and port, an empty path list, null query and fragment.
class Url {
 public:
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  // A URL has either a list of path segments or an opaque path.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Parses `input` against an optional base; failure carries a short reason.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  // Runs the basic URL parser on `input` with this record as url and `state` as the state
  // override. Returns false where the parser returns failure. The record may have been partly
  // changed when a parse with override returns early, exactly as the standard's algorithm does.
  bool parse_with_override(std::string_view input, UrlState state);

  bool is_special() const;
  bool has_opaque_path() const { return opaque_path.has_value(); }
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  bool cannot_have_username_password_port() const;
  // The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443,
  // "ftp" 21), or nothing.
  static std::optional<std::uint16_t> default_port(std::string_view scheme);

  // The URL serializer, with or without the fragment.
  std::string serialize(bool exclude_fragment = false) const;
  // The URL path serializer.
  std::string serialize_path() const;
  Origin origin() const;

  // Primitive operations of the standard.
  void set_username(std::string_view value);  // percent-encodes with the userinfo set
  void set_password(std::string_view value);
  void shorten_path();

  // The getters of the URL API.
  std::string href() const { return serialize(); }
  std::string protocol() const;  // scheme + ":"
  std::string get_username() const { return username; }
  std::string get_password() const { return password; }
  std::string get_host() const;      // hostname, plus ":port" with a port
  std::string get_hostname() const;  // serialized host, "" when null
  std::string get_port() const;      // "" when null
  std::string pathname() const;
  std::string search() const;  // "" or "?..."
  std::string hash() const;    // "" or "#..."

  // The setters of the URL API; each leaves the record unchanged where the API does.
  bool set_href(std::string_view value);  // false when the value does not parse
  void set_protocol(std::string_view value);
  void set_username_api(std::string_view value);
  void set_password_api(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  bool operator==(const Url&) const = default;
};

// Percent-encode sets of the standard, for callers that build URL text themselves.
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded
};
// UTF-8 percent-encodes every byte of `input` that is in `set` (invalid UTF-8 reads as U+FFFD).
std::string percent_encode(std::string_view input, EncodeSet set);
// Percent-decodes to bytes (the result may not be UTF-8).
std::string percent_decode(std::string_view input);

// The application/x-www-form-urlencoded parser and serializer (a query's name-value list).
// Invalid UTF-8 after percent-decoding becomes U+FFFD; the serializer writes spaces as '+'.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& tuples);

// Domain to ASCII with the standard's UTS #46 options; `be_strict` as the standard names it.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace quizora::platform
