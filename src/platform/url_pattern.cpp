// URL patterns compiled and matched: each component's pattern string parsed, turned into a
// regular expression, translated to PCRE2 and compiled once; matching runs the eight compiled
// components on the components of a URL. The pieces (tokenizer, parser, canonicalisers, init
// dictionaries, constructor strings, the expression translator) are in url_pattern/.

#include "platform/url_pattern.h"

// Compiles URL patterns into eight component matchers and runs them against URLs. Every compile
// path ends in create_components, which builds the components in ComponentIndex order, protocol
// first because the compiled protocol decides how the pathname pattern is read. Matching first
// brings its input into the same eight strings: test answers yes or no and stops at the first
// component that fails, while exec goes through match_strings to collect the captured groups too.
// Compiled components are const and shared between copies of a pattern; the PCRE2 state that a
// match changes is kept per thread. The width macro has to precede pcre2.h, which uses it to
// choose the 8-bit functions and types.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/url_pattern/internal.h"

namespace quizora::platform {

// The pieces' names, unqualified: this file is where they are put together.
using namespace url_pattern_detail;

namespace {

// ---------------------------------------------------------------------------------------------
// Compiled expressions

bool has_line_terminator(std::string_view s) {
  // These are the four characters that "." does not match in ECMAScript: LF, CR, U+2028 and
  // U+2029, the last two searched for as their three UTF-8 bytes. The wildcard shortcut needs this
  // test to refuse what the expression would refuse.
  return s.find_first_of("\n\r") != std::string_view::npos ||
         s.find("\xE2\x80\xA8") != std::string_view::npos ||
         s.find("\xE2\x80\xA9") != std::string_view::npos;
}

// Lets a unique_ptr own a compiled expression, so that a Component frees it exactly once and can
// be moved but not copied.
struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// Backtracking steps one match may take. Patterns with many adjacent wildcards can need
// exponentially many on inputs they do not match; this bounds a match to milliseconds, and a
// match that would need more is reported as no match.
constexpr uint32_t kMatchLimit = 1'000'000;

// Frees the per-thread match context when its thread ends.
struct ContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

// The callout "{j}" at the end of an iteration: fails it when marker j, set where the iteration
// began, sits at the current position (the iteration matched the empty string).
int refuse_empty_iteration(pcre2_callout_block* block, void* data) {
  // The data pointer is the marker_numbers vector that Component::match registers just before the
  // match. Returning 0 lets matching go on; returning 1 fails only this path, so the engine
  // backtracks and tries other ways to match.
  const auto& markers = *static_cast<const std::vector<uint32_t>*>(data);
  if (!block->callout_string) return 0;
  size_t id = 0;
  for (PCRE2_SIZE i = 0; i < block->callout_string_length; ++i) {
    // The callout string is the marker index in decimal digits: "12" gives 1, then 1 * 10 + 2 =
    // 12.
    id = id * 10 + static_cast<size_t>(block->callout_string[i] - '0');
  }
  // An index without a recorded marker cannot be checked, so the match simply goes on.
  if (id >= markers.size()) return 0;
  const uint32_t n = markers[id];
  // capture_top is one more than the highest group captured so far. A marker at or above it has
  // not been set on this path, so it has no offset to compare.
  if (n >= block->capture_top) return 0;
  // Slot 2 * n holds the start of group n. With the marker at offset 3 and the current position
  // still 3, the iteration consumed nothing and is refused; at position 4 it stands.
  return block->offset_vector[2 * n] == block->current_position ? 1 : 0;
}

// One match data block per thread, grown to the largest capture count seen.
class MatchData {
 public:
  // Runs at thread exit, since the one instance is thread_local. Freeing null does nothing, which
  // covers a thread that never got a block.
  ~MatchData() { pcre2_match_data_free(data_); }
  // Returns a block with room for at least `pairs` offset pairs, or null when allocation fails.
  // The block stays owned by this object, and its contents last only until the next match on the
  // same thread.
  pcre2_match_data* get(uint32_t pairs) {
    if (pairs > pairs_) {
      pcre2_match_data_free(data_);
      data_ = pcre2_match_data_create(pairs, nullptr);
      // After a failed allocation the size goes back to 0, so the next call tries again instead of
      // handing out null as if it were large enough.
      pairs_ = data_ ? pairs : 0;
    }
    return data_;
  }

 private:
  pcre2_match_data* data_ = nullptr;
  uint32_t pairs_ = 0;
};

}  // namespace

// One compiled part of a pattern. compile_component fills it once and match only reads it, so one
// component can serve several threads at the same time.
struct UrlPattern::Component {
  // Components whose expression is plain text, or plain text followed by a full wildcard, are
  // matched without the regular expression engine; the result is the same.
  enum class Shortcut { None, Exact, PrefixThenAnything };

  // Generated again from the parsed parts, so it may be spelled differently from the text given to
  // compile.
  std::string pattern_string;
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  // Counts every capturing group of the PCRE2 pattern, markers included. Match data needs one pair
  // more, for the whole match.
  uint32_t capture_count = 0;
  // Markers take group numbers of their own, so ECMAScript group k + 1 need not be PCRE2 group k +
  // 1. A 0 here means that the name was not found, and match reports such a group as unset.
  std::vector<uint32_t> group_numbers;   // PCRE2 number of ECMAScript group k + 1
  std::vector<uint32_t> marker_numbers;  // PCRE2 number of marker j
  std::vector<std::string> group_names;
  bool has_regexp_groups = false;
  Shortcut shortcut = Shortcut::None;
  // The whole text for Exact, the required beginning for PrefixThenAnything; unused with None.
  std::string literal;

  // Runs the expression on `input`; on a match fills `groups` (one per group name) when given.
  bool match(std::string_view input, std::vector<std::optional<std::string>>* groups) const {
    if (shortcut == Shortcut::Exact) {
      if (input != literal) return false;
      // An exact pattern consists of fixed text at most, so there is no group to report.
      if (groups) groups->clear();
      return true;
    }
    if (shortcut == Shortcut::PrefixThenAnything) {
      if (!input.starts_with(literal)) return false;
      const std::string_view rest = input.substr(literal.size());
      if (has_line_terminator(rest)) return false;
      // The full wildcard is the only group, and it captures all that follows the prefix. With the
      // literal "/files/", the input "/files/a.txt" gives the single group "a.txt".
      if (groups) groups->assign(1, std::string(rest));
      return true;
    }
    thread_local MatchData match_data;
    // Sized for all groups plus the whole match, so pcre2_match never returns 0 for lack of room.
    pcre2_match_data* data = match_data.get(capture_count + 1);
    if (!data) return false;
    // Created on a thread's first use of the engine and then reused by every component matched
    // there, so the step limit is set only once.
    thread_local std::unique_ptr<pcre2_match_context, ContextDeleter> context_holder = [] {
      std::unique_ptr<pcre2_match_context, ContextDeleter> context(
          pcre2_match_context_create(nullptr));
      if (context) pcre2_set_match_limit(context.get(), kMatchLimit);
      return context;
    }();
    pcre2_match_context* context = context_holder.get();
    if (!context) return false;
    // The context is shared by all components on the thread, so the callout is set or cleared
    // before each match. Otherwise a component without markers would run with the marker list of
    // an earlier one, which may no longer exist.
    if (marker_numbers.empty()) {
      pcre2_set_callout(context, nullptr, nullptr);
    } else {
      pcre2_set_callout(context, refuse_empty_iteration,
                        const_cast<std::vector<uint32_t>*>(&marker_numbers));
    }
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(),
                               0, 0, data, context);
    // No match, and any failure of the engine (the step limit, ill-formed UTF-8), matches
    // nothing.
    if (rc <= 0) return false;
    // Callers that only need yes or no pass null and skip copying the captures.
    if (groups) {
      groups->clear();
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
      for (size_t k = 0; k < group_names.size(); ++k) {
        const uint32_t n = k < group_numbers.size() ? group_numbers[k] : 0;
        // rc is one more than the highest group that took part in the match. When "(a)|(b)"
        // matches "a", rc is 2, so group 2 is reported as unset. A lower group that was skipped
        // has PCRE2_UNSET as its offset instead.
        if (n == 0 || static_cast<int>(n) >= rc || ovector[2 * n] == PCRE2_UNSET) {
          groups->emplace_back(std::nullopt);
        } else {
          // A group that matched the empty string ends up here and becomes an empty string,
          // distinct from the nullopt of a group that took no part.
          groups->emplace_back(
              std::string(input.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n])));
        }
      }
    }
    return true;
  }
};

namespace {

using Component = UrlPattern::Component;

// Takes one pattern string through parts, ECMAScript expression and PCRE2 pattern to compiled
// code, and returns the first error met on the way. `encode` is handed to the parser to
// canonicalise the pattern's text for this component.
Result<Component> compile_component(std::string_view input, EncodingCallback encode,
                                    const Options& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(parts.error());
  auto [expression, names] = generate_regular_expression(*parts, options);
  auto translated = translate_regexp(expression);
  if (!translated) return std::unexpected(translated.error());
  const std::string& pcre_pattern = translated->pattern;
  // PCRE2_UTF makes the engine read pattern and input as UTF-8 characters, not bytes.
  // PCRE2_MATCH_UNSET_BACKREF lets a backreference to an unset group match the empty string, as in
  // ECMAScript. PCRE2_NEVER_BACKSLASH_C rejects \C, which could stop in the middle of a character.
  uint32_t flags = PCRE2_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
  if (options.ignore_case) flags |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre_pattern.data()),
                                   pcre_pattern.size(), flags, &error_code, &error_offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return std::unexpected(type_error("Invalid regular expression: " +
                                      std::string(reinterpret_cast<const char*>(message))));
  }
  Component component;
  // Ownership passes to the component here, so any later exit frees the code.
  component.code.reset(code);
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &component.capture_count);
  // PCRE2 reports an unknown name as a negative number; that becomes 0, which is never a capturing
  // group because 0 stands for the whole match.
  auto number_of = [&](const std::string& name) {
    const int n =
        pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  };
  // Groups are looked up by name, "g1" upwards, and markers from "m0" upwards. Both lists must
  // stay in this order, since match and the callout use them by position.
  for (size_t k = 1; k <= translated->groups; ++k) {
    component.group_numbers.push_back(number_of("g" + std::to_string(k)));
  }
  for (size_t j = 0; j < translated->markers; ++j) {
    component.marker_numbers.push_back(number_of("m" + std::to_string(j)));
  }
  component.group_names = std::move(names);
  component.pattern_string = generate_pattern_string(*parts, options);
  // Only parts of type Regexp count; a full wildcard also captures but does not set this flag.
  component.has_regexp_groups = std::any_of(
      parts->begin(), parts->end(), [](const Part& part) { return part.type == PartType::Regexp; });
  // The shortcuts compare bytes, so they cannot stand in for an expression that ignores case.
  if (!options.ignore_case) {
    const auto& p = *parts;
    // i is the number of leading fixed-text parts taken into the literal, 0 or 1; the tests below
    // look at what is left after it.
    size_t i = 0;
    std::string literal;
    if (!p.empty() && p[0].type == PartType::FixedText && p[0].modifier == Modifier::None) {
      literal = p[0].value;
      i = 1;
    }
    if (p.size() == i) {
      component.shortcut = Component::Shortcut::Exact;
      // With no parts at all the literal stays empty, and only an empty component matches.
      component.literal = std::move(literal);
    } else if (p.size() == i + 1 && p[i].type == PartType::FullWildcard &&
               p[i].modifier == Modifier::None && p[i].suffix.empty()) {
      // The wildcard must have no modifier, as an optional or repeated one could match without its
      // prefix, and no suffix, as text would then have to follow it. Fixed text "/files" and a
      // wildcard with prefix "/" join into the literal "/files/".
      component.shortcut = Component::Shortcut::PrefixThenAnything;
      component.literal = literal + p[i].prefix;
    }
  }
  return component;
}

// Runs the compiled protocol on each special scheme instead of comparing text, so a pattern such
// as "http{s}?" or "*" counts as special too.
bool protocol_component_matches_special_scheme(const Component& protocol) {
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](std::string_view scheme) { return protocol.match(scheme, nullptr); });
}

// Fixes the order of every eight-element list here: the add calls in create_components, the arrays
// from url_components and init_components, and the result pointers in match_strings. They must
// change together, or a component would be matched against the wrong string.
enum ComponentIndex : size_t {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kComponentCount,
};

// Looks for an opening bracket at the start, either bare as in "[::1]" or right after a "{" or a
// backslash. Input shorter than two characters is never IPv6, which also keeps the read of
// input[1] in range.
bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

}  // namespace

namespace url_pattern_detail {

// Compiles the protocol pattern just for this question and discards it. An error means that the
// pattern is invalid, which callers can tell apart from a valid pattern that matches no special
// scheme.
Result<bool> protocol_pattern_matches_special_scheme(std::string_view protocol_pattern) {
  auto component = compile_component(protocol_pattern, canonicalize_protocol, default_options());
  if (!component) return std::unexpected(component.error());
  return protocol_component_matches_special_scheme(*component);
}

}  // namespace url_pattern_detail

// ---------------------------------------------------------------------------------------------
// UrlPattern

std::optional<std::string> UrlPatternComponentResult::group(std::string_view name) const {
  // An unknown name and a group that did not take part both give nullopt. If a name occurred
  // twice, the first entry would win.
  for (const auto& [key, value] : groups) {
    if (key == name) return value;
  }
  return std::nullopt;
}

namespace {

// Fills in and canonicalises the init, then compiles its eight fields in ComponentIndex order. The
// first error ends the work and is returned.
Result<std::vector<Component>> create_components(const UrlPatternInit& init,
                                                 UrlPatternOptions options) {
  auto processed_or = process_init(init, InitType::Pattern, UrlPatternInit{});
  if (!processed_or) return std::unexpected(processed_or.error());
  UrlPatternInit& processed = *processed_or;
  for (auto* field :
       {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
        &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
    // A field still null places no limit on its component. From here on every field has a value,
    // which the dereferences below depend on.
    if (!*field) *field = "*";
  }
  // A parsed URL keeps no port when it is its scheme's default, so a pattern with "https" and
  // "443" would never match if the port stayed in it.
  if (is_special_scheme(*processed.protocol)) {
    const auto default_port = Url::default_port(*processed.protocol);
    if (default_port && *processed.port == std::to_string(*default_port)) processed.port = "";
  }
  std::vector<Component> components;
  components.reserve(kComponentCount);
  // Appends one compiled component. The `if (r)` chain below skips the remaining calls after a
  // failure and so keeps the first error.
  auto add = [&](const std::string& input, EncodingCallback encode,
                 const Options& component_options) -> Result<void> {
    auto component = compile_component(input, encode, component_options);
    if (!component) return std::unexpected(component.error());
    components.push_back(std::move(*component));
    return {};
  };
  Options compile_options = default_options();
  // The caller's ignore_case goes only to pathname, search and hash; the other five components are
  // compiled without it.
  compile_options.ignore_case = options.ignore_case;
  Result<void> r = add(*processed.protocol, canonicalize_protocol, default_options());
  if (r) r = add(*processed.username, canonicalize_username, default_options());
  if (r) r = add(*processed.password, canonicalize_password, default_options());
  if (r) {
    r = add(*processed.hostname,
            hostname_pattern_is_ipv6(*processed.hostname) ? canonicalize_ipv6_hostname
                                                          : canonicalize_hostname,
            hostname_options());
  }
  if (r) r = add(*processed.port, canonicalize_port, default_options());
  if (r) {
    // Reads the component added first, so protocol has to be compiled before this point. A
    // protocol pattern such as "data" matches no special scheme, and its pathname is then treated
    // as opaque text without the pathname options.
    if (protocol_component_matches_special_scheme(components[kProtocol])) {
      Options path_options = pathname_options();
      path_options.ignore_case = options.ignore_case;
      r = add(*processed.pathname, canonicalize_pathname, path_options);
    } else {
      r = add(*processed.pathname, canonicalize_opaque_pathname, compile_options);
    }
  }
  if (r) r = add(*processed.search, canonicalize_search, compile_options);
  if (r) r = add(*processed.hash, canonicalize_hash, compile_options);
  if (!r) return std::unexpected(r.error());
  return components;
}

// The eight component strings a URL record is matched with.
std::array<std::string, kComponentCount> url_components(const Url& url) {
  return {url.scheme,
          url.username,
          url.password,
          url.host ? url.host->serialize() : std::string(),
          url.port ? std::to_string(*url.port) : std::string(),
          url.serialize_path(),
          url.query.value_or(std::string()),
          url.fragment.value_or(std::string())};
}

}  // namespace

// Splits the string into an init and leaves the rest to the overload below. Without a base URL the
// string itself has to supply the protocol.
Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string,
                                       std::optional<std::string_view> base_url,
                                       UrlPatternOptions options) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::unexpected(init.error());
  if (!base_url && !init->protocol) {
    return fail("Invalid URL pattern: a relative pattern needs a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return compile(*init, options);
}

Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, UrlPatternOptions options) {
  auto components = create_components(init, options);
  if (!components) return std::unexpected(components.error());
  UrlPattern pattern;
  // Components can only be moved, so the vector is moved into shared const storage. Copies of the
  // pattern then share the compiled code instead of compiling again.
  pattern.components_ = std::make_shared<const std::vector<Component>>(std::move(*components));
  return pattern;
}

// Compiles a constructor string more broadly than compile does: an absent or empty search, hash or
// pathname accepts anything, and so does the pathname "/". A pathname such as "/docs" stays as
// written. There is no base URL, so the protocol is required.
Result<UrlPattern> UrlPattern::compile_grant(std::string_view constructor_string) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::unexpected(init.error());
  if (!init->protocol) return fail("Invalid URL pattern: an address pattern needs a protocol");
  // create_components widens only null fields, so an empty one has to be replaced here or it would
  // match nothing but an empty component.
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  return compile(*init, {});
}

namespace {

// Matches all eight components before building any result, so a failure in the last one still
// yields nullopt and never a partial result. `inputs` is only passed through, to record what the
// caller gave.
std::optional<UrlPatternResult> match_strings(const std::vector<Component>& components,
                                              const std::array<std::string, kComponentCount>& in,
                                              std::vector<UrlPatternInput> inputs) {
  std::array<std::vector<std::optional<std::string>>, kComponentCount> groups;
  for (size_t i = 0; i < kComponentCount; ++i) {
    if (!components[i].match(in[i], &groups[i])) return std::nullopt;
  }
  UrlPatternResult result;
  result.inputs = std::move(inputs);
  UrlPatternComponentResult* out[kComponentCount] = {
      &result.protocol, &result.username, &result.password, &result.hostname,
      &result.port,     &result.pathname, &result.search,   &result.hash};
  for (size_t i = 0; i < kComponentCount; ++i) {
    out[i]->input = in[i];
    const auto& names = components[i].group_names;
    for (size_t g = 0; g < names.size(); ++g) {
      // Names and captures are paired by position; a name without a capture gets nullopt.
      out[i]->groups.emplace_back(names[g], g < groups[i].size() ? groups[i][g] : std::nullopt);
    }
  }
  return result;
}

std::optional<std::array<std::string, kComponentCount>> init_components(
    const UrlPatternInit& input) {
  // Starts from empty strings so that a component missing from the input is matched as empty, not
  // as a wildcard as in a pattern. It also gives the dereferences at the end a value to read.
  UrlPatternInit empty;
  for (auto* field : {&empty.protocol, &empty.username, &empty.password, &empty.hostname,
                      &empty.port, &empty.pathname, &empty.search, &empty.hash}) {
    *field = std::string();
  }
  auto applied = process_init(input, InitType::Url, empty);
  // Input that cannot be processed counts as no match; the error itself is dropped.
  if (!applied) return std::nullopt;
  return std::array<std::string, kComponentCount>{
      *applied->protocol, *applied->username, *applied->password, *applied->hostname,
      *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
}

// A base that does not parse makes the whole input fail, even when `url` is absolute. `base` is
// declared outside the block because the second parse takes a pointer to it.
std::optional<Url> parse_input(std::string_view url, std::optional<std::string_view> base_url) {
  std::optional<Url> base;
  if (base_url) {
    auto parsed = Url::parse(*base_url);
    if (!parsed) return std::nullopt;
    base = std::move(*parsed);
  }
  auto parsed = Url::parse(url, base ? &*base : nullptr);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

bool UrlPattern::test(std::string_view url, std::optional<std::string_view> base_url) const {
  auto parsed = parse_input(url, base_url);
  return parsed && test(*parsed);
}

bool UrlPattern::test(const UrlPatternInit& input) const {
  auto in = init_components(input);
  if (!in) return false;
  // All eight strings already exist here, so they are tried in plain enum order.
  for (size_t i = 0; i < kComponentCount; ++i) {
    if (!(*components_)[i].match((*in)[i], nullptr)) return false;
  }
  return true;
}

// All eight components must match, so the order of the checks affects only the cost and not the
// answer. Strings built inside a call live until that call returns, long enough for the view that
// match takes.
bool UrlPattern::test(const Url& url) const {
  const auto& c = *components_;
  // Cheapest components first; each string is built only when its component is tried.
  if (!c[kProtocol].match(url.scheme, nullptr)) return false;
  if (!c[kHostname].match(url.host ? url.host->serialize() : std::string(), nullptr)) {
    return false;
  }
  if (!c[kPort].match(url.port ? std::to_string(*url.port) : std::string(), nullptr)) {
    return false;
  }
  if (!c[kUsername].match(url.username, nullptr)) return false;
  if (!c[kPassword].match(url.password, nullptr)) return false;
  if (!c[kPathname].match(url.serialize_path(), nullptr)) return false;
  // Both branches are views, so the query is matched without being copied; null reads as empty.
  if (!c[kSearch].match(url.query ? std::string_view(*url.query) : std::string_view(), nullptr)) {
    return false;
  }
  return c[kHash].match(url.fragment ? std::string_view(*url.fragment) : std::string_view(),
                        nullptr);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view url,
                                                 std::optional<std::string_view> base_url) const {
  auto parsed = parse_input(url, base_url);
  if (!parsed) return std::nullopt;
  // Records the strings as the caller passed them, not the parsed and normalised URL; the base is
  // added only when one was given.
  std::vector<UrlPatternInput> inputs{std::string(url)};
  if (base_url) inputs.emplace_back(std::string(*base_url));
  return match_strings(*components_, url_components(*parsed), std::move(inputs));
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  auto in = init_components(input);
  if (!in) return std::nullopt;
  return match_strings(*components_, *in, {input});
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  // There is no original text for a URL record, so its serialisation is recorded as the input.
  return match_strings(*components_, url_components(url), {url.serialize()});
}

// These getters return references into the shared component storage, valid as long as some copy of
// the pattern still holds it.
const std::string& UrlPattern::protocol() const { return (*components_)[kProtocol].pattern_string; }
const std::string& UrlPattern::username() const { return (*components_)[kUsername].pattern_string; }
const std::string& UrlPattern::password() const { return (*components_)[kPassword].pattern_string; }
const std::string& UrlPattern::hostname() const { return (*components_)[kHostname].pattern_string; }
const std::string& UrlPattern::port() const { return (*components_)[kPort].pattern_string; }
const std::string& UrlPattern::pathname() const { return (*components_)[kPathname].pattern_string; }
const std::string& UrlPattern::search() const { return (*components_)[kSearch].pattern_string; }
const std::string& UrlPattern::hash() const { return (*components_)[kHash].pattern_string; }

bool UrlPattern::has_regexp_groups() const {
  return std::any_of(components_->begin(), components_->end(),
                     [](const Component& c) { return c.has_regexp_groups; });
}

}  // namespace quizora::platform
