// Init dictionaries: the members of an init (and what its base URL supplies for the members it
// leaves out) processed into the component strings of a pattern, or into the canonical
// component values of a URL to match.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/url.h"
#include "platform/url_pattern/internal.h"

namespace quizora::platform::url_pattern_detail {

namespace {

// Lays an init over its base URL to give the components of a pattern or of a URL to match. What
// the base supplies is written first, then the init's own members replace it. For a pattern, base
// text is escaped so that it matches literally and the init's text is kept as pattern syntax; for
// a URL, the init's members go through their canonicalisers. The protocol has to be settled before
// the port and pathname, whose handling depends on it. The first failure ends the processing.
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  // `\/a` and "{/a}" start with a slash only in pattern syntax; in a URL the backslash and brace
  // are plain characters.
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<std::string> process_pathname_for_init(std::string_view value, std::string_view protocol,
                                              InitType type) {
  if (type == InitType::Pattern) return std::string(value);
  // An unknown protocol is treated like a special one, with a path made of segments. For one such
  // as "data" the path is a single opaque string.
  if (protocol.empty() || is_special_scheme(protocol)) return canonicalize_pathname(value);
  return canonicalize_opaque_pathname(value);
}

// Strips one leading delimiter (the protocol's trailing ':' is dropped where it is read).
std::string strip_leading(std::string_view value, char c) {
  if (!value.empty() && value.front() == c) value.remove_prefix(1);
  return std::string(value);
}

}  // namespace

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    UrlPatternInit result) {
  // `result` arrives with the caller's starting values, and a member that neither the init nor the
  // base sets keeps them. The base URL is used up here and is not passed on.
  result.base_url.reset();
  auto set = [](std::optional<std::string>& into, Result<std::string> value) -> Result<void> {
    if (!value) return std::unexpected(value.error());
    into = std::move(*value);
    return {};
  };
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed) return std::unexpected(type_error("Invalid base URL: " + *init.base_url));
    base = std::move(*parsed);
    const bool p = init.protocol.has_value();
    const bool h = init.hostname.has_value();
    const bool o = init.port.has_value();
    if (!p) result.protocol = process_base_url_string(base->scheme, type);
    // Credentials are inherited only for a URL to match; a pattern does not silently demand those
    // of its base.
    if (type != InitType::Pattern && !p && !h && !o && !init.username) {
      result.username = process_base_url_string(base->username, type);
    }
    if (type != InitType::Pattern && !p && !h && !o && !init.username && !init.password) {
      result.password = process_base_url_string(base->password, type);
    }
    if (!p && !h) {
      result.hostname =
          process_base_url_string(base->host ? base->host->serialize() : std::string(), type);
    }
    if (!p && !h && !o) {
      // Digits have no meaning in pattern syntax, so the port needs no escaping.
      result.port = base->port ? std::to_string(*base->port) : std::string();
    }
    if (!p && !h && !o && !init.pathname) {
      result.pathname = process_base_url_string(base->serialize_path(), type);
    }
    if (!p && !h && !o && !init.pathname && !init.search) {
      result.search = process_base_url_string(base->query.value_or(std::string()), type);
    }
    if (!p && !h && !o && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(base->fragment.value_or(std::string()), type);
    }
  }
  const bool canonical = type == InitType::Url;
  if (init.protocol) {
    std::string_view value = *init.protocol;
    if (value.ends_with(':')) value.remove_suffix(1);
    auto r = set(result.protocol, canonical ? canonicalize_protocol(value)
                                            : Result<std::string>(std::string(value)));
    if (!r) return std::unexpected(r.error());
  }
  if (init.username) {
    auto r = set(result.username, canonical ? canonicalize_username(*init.username)
                                            : Result<std::string>(*init.username));
    if (!r) return std::unexpected(r.error());
  }
  if (init.password) {
    auto r = set(result.password, canonical ? canonicalize_password(*init.password)
                                            : Result<std::string>(*init.password));
    if (!r) return std::unexpected(r.error());
  }
  if (init.hostname) {
    auto r = set(result.hostname, canonical ? canonicalize_hostname(*init.hostname)
                                            : Result<std::string>(*init.hostname));
    if (!r) return std::unexpected(r.error());
  }
  // Read after the init's protocol is stored, and may equally come from the base. With an "https"
  // base, the port "443" of a URL is therefore recognised as the default and becomes empty.
  const std::string protocol = result.protocol.value_or(std::string());
  if (init.port) {
    auto r = set(result.port, canonical ? canonicalize_port_for(*init.port, protocol)
                                        : Result<std::string>(*init.port));
    if (!r) return std::unexpected(r.error());
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname replaces what follows the last slash of the base path: "c" against
    // "/a/b" gives "/a/c". An opaque base path has no directories to resolve against, so the value
    // is then used as it is.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      // Escaped before joining, so that only the init's part keeps its pattern syntax.
      const std::string base_path = process_base_url_string(base->serialize_path(), type);
      const size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    auto r = set(result.pathname, process_pathname_for_init(pathname, protocol, type));
    if (!r) return std::unexpected(r.error());
  }
  if (init.search) {
    const std::string value = strip_leading(*init.search, '?');
    auto r =
        set(result.search, canonical ? canonicalize_search(value) : Result<std::string>(value));
    if (!r) return std::unexpected(r.error());
  }
  if (init.hash) {
    const std::string value = strip_leading(*init.hash, '#');
    auto r = set(result.hash, canonical ? canonicalize_hash(value) : Result<std::string>(value));
    if (!r) return std::unexpected(r.error());
  }
  return result;
}

}  // namespace quizora::platform::url_pattern_detail
