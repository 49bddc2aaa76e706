/*
 * Answers whether a page's call may run, from the capability tables in the settings. Building
 * compiles the address and label patterns once into maps keyed by pattern text, and later
 * questions look them up there. A request's URL is first classified as local or remote; that
 * origin and the window and web view labels are then matched against the grants of the command.
 * The grants handed out are pointers into the capability data, which the authority keeps alive
 * through shared ownership.
 */
#include "bridge/access.h"

#include <algorithm>
#include <map>

#include "bridge/channel_fetch.h"
#include "platform/glob.h"
#include "platform/url_pattern.h"

namespace quizora::bridge {
namespace {

constexpr std::string_view kServicePrefix = "plugin:";
constexpr std::string_view kLocalAddress = "kite://localhost";

// Both host kinds are accepted, so the result does not depend on how the parser classes the host
// of a scheme that is not a web one.
bool is_kite_localhost(const platform::Url& url) {
  return url.scheme == "kite" && url.host &&
         (url.host->kind == platform::Host::Kind::Domain ||
          url.host->kind == platform::Host::Kind::Opaque) &&
         url.host->text == "localhost";
}

// Lets an address with its scheme's default port written out equal one without a port, as with
// https and 443.
std::optional<std::uint16_t> effective_port(const platform::Url& url) {
  return url.port ? url.port : platform::Url::default_port(url.scheme);
}

bool same_scheme_host_port(const platform::Url& a, const platform::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

// A pattern string that matches one text only, that text; none otherwise.
std::optional<std::string> fixed_text(const std::string& pattern) {
  // Errs towards none: an escaped character matches one text too, but its backslash is enough to
  // give up. "example.com" comes back unchanged, "*.example.com" gives none, and an empty pattern
  // gives an empty text, not none.
  if (pattern.find_first_of("*?+(){}:\\") != std::string::npos) return std::nullopt;
  return pattern;
}

}  // namespace

struct AccessAuthority::Impl {
  std::shared_ptr<const settings::CapabilityData> data;
  platform::Url base;  // the address whose origin counts as the program's own pages
  std::map<std::string, platform::UrlPattern, std::less<>> url_patterns;  // by pattern text
  std::map<std::string, platform::Glob, std::less<>> label_patterns;      // by pattern text
  // One grant of every distinct context and label set, for questions about grants at all.
  std::vector<const settings::CapabilityGrant*> distinct_grants;

  // An empty pattern list matches no label. A pattern absent from the table counts as no match,
  // though build enters the labels of both tables.
  bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) const {
    for (const auto& p : patterns) {
      auto it = label_patterns.find(p);
      if (it != label_patterns.end() && it->second.matches(label)) return true;
    }
    return false;
  }

  // Local and remote grants do not overlap: an address pattern is not tried on a local origin,
  // whose URL classify leaves empty.
  bool context_matches(const settings::GrantContext& context, const RequestOrigin& origin) const {
    if (context.is_local()) return origin.local;
    if (origin.local) return false;
    auto it = url_patterns.find(context.pattern);
    return it != url_patterns.end() && it->second.test(origin.url);
  }
};

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

Result<std::shared_ptr<const AccessAuthority>> AccessAuthority::build(
    const settings::AppSettings& s) {
  if (!s.capabilities) return fail("the settings carry no capability data");
  auto impl = std::make_shared<Impl>();
  // Shared, not copied: distinct_grants and the results of resolve point into this data.
  impl->data = s.capabilities;

  if (s.build.frontend_location) {
    impl->base = *s.build.frontend_location;
  } else {
    auto local = platform::Url::parse(kLocalAddress);
    if (!local) return std::unexpected(local.error());
    impl->base = std::move(*local);
  }

  auto compile = [&](const std::vector<settings::CapabilityGrant>& grants) -> Result<void> {
    for (const auto& grant : grants) {
      const auto& context = grant.context;
      // Many grants repeat the same address, so each text is compiled once. key_origins relies on
      // finding every remote pattern of the allowed table here.
      if (!context.is_local() && !impl->url_patterns.contains(context.pattern)) {
        auto pattern = platform::UrlPattern::compile_grant(context.pattern);
        if (!pattern) {
          return fail("invalid address pattern " + context.pattern + ": " +
                      pattern.error().message);
        }
        impl->url_patterns.emplace(context.pattern, std::move(*pattern));
      }
      for (const auto* labels : {&grant.windows, &grant.webviews}) {
        for (const auto& label : *labels) {
          if (impl->label_patterns.contains(label)) continue;
          auto glob = platform::Glob::compile(label);
          if (!glob) {
            return fail("invalid label pattern " + label + ": " + glob.error().message);
          }
          impl->label_patterns.emplace(label, std::move(*glob));
        }
      }
    }
    return {};
  };
  // Denied grants are compiled as well, so a malformed pattern there also fails the build,
  // although resolve looks at denied commands by name alone.
  for (const auto* table : {&impl->data->allowed, &impl->data->denied}) {
    for (const auto& [command, grants] : *table) {
      if (auto r = compile(grants); !r) return std::unexpected(r.error());
    }
  }
  for (const auto& [command, grants] : impl->data->allowed) {
    for (const auto& grant : grants) {
      auto same = [&](const settings::CapabilityGrant* g) {
        return g->context == grant.context && g->windows == grant.windows &&
               g->webviews == grant.webviews;
      };
      // Ten commands granted with the same context and label lists leave one entry here, which
      // keeps admits_any and key_origins short. The pointer must be to the element in the shared
      // data, so the loops above bind by reference.
      if (std::ranges::none_of(impl->distinct_grants, same)) {
        impl->distinct_grants.push_back(&grant);
      }
    }
  }
  return std::shared_ptr<const AccessAuthority>(new AccessAuthority(std::move(impl)));
}

RequestOrigin AccessAuthority::classify(const platform::Url& request_url,
                                        const std::set<std::string>& custom_schemes) const {
  if (is_kite_localhost(request_url)) return {true, {}};
  const platform::Url& base = impl_->base;
  // An opaque-path base, such as a data: address, has neither host nor port; without this test it
  // would make every address of its scheme local.
  if (!base.has_opaque_path() && same_scheme_host_port(base, request_url)) return {true, {}};
  if (custom_schemes.contains(request_url.scheme)) return {true, {}};
  return {false, request_url};
}

// False means that the call needs no grant. That happens just for a local page calling a command
// without the service prefix while the program's own commands are unguarded.
bool AccessAuthority::check_applies(std::string_view command, const RequestOrigin& origin) const {
  if (command.starts_with(kServicePrefix)) return true;
  return !origin.local || impl_->data->app_commands_guarded;
}

std::optional<std::vector<const settings::CapabilityGrant*>> AccessAuthority::resolve(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const RequestOrigin& origin) const {
  // The channel read-back hands out answers to earlier calls: whoever may call anything in this
  // web view may take them, with no grant of its own to name.
  if (command == kChannelFetch) {
    if (!admits_any(window_label, webview_label, origin)) return std::nullopt;
    // An empty list still means admitted; refusal is the absence of a list.
    return std::vector<const settings::CapabilityGrant*>{};
  }
  const auto& data = *impl_->data;
  // Denial goes by command name, before the allowed table is read, so it outranks a matching grant
  // whatever its context or labels.
  if (data.denied.contains(command)) return std::nullopt;
  auto it = data.allowed.find(command);
  if (it == data.allowed.end()) return std::nullopt;
  std::vector<const settings::CapabilityGrant*> kept;
  for (const auto& grant : it->second) {
    if (!impl_->context_matches(grant.context, origin)) continue;
    // One label is enough: a grant naming the window covers the web views in it, even if their own
    // labels match nothing.
    if (impl_->any_label_matches(grant.webviews, webview_label) ||
        impl_->any_label_matches(grant.windows, window_label)) {
      kept.push_back(&grant);
    }
  }
  // Turned into a refusal, so that callers need not tell an empty list of grants from an admitted
  // call.
  if (kept.empty()) return std::nullopt;
  return kept;
}

bool AccessAuthority::admits_any(std::string_view window_label, std::string_view webview_label,
                                 const RequestOrigin& origin) const {
  return std::ranges::any_of(impl_->distinct_grants, [&](const settings::CapabilityGrant* grant) {
    return impl_->context_matches(grant->context, origin) &&
           (impl_->any_label_matches(grant->webviews, webview_label) ||
            impl_->any_label_matches(grant->windows, window_label));
  });
}

std::vector<AccessAuthority::KeyOrigin> AccessAuthority::key_origins(
    const std::set<std::string>& custom_schemes) const {
  const platform::Url& base = impl_->base;
  std::vector<KeyOrigin> origins{{base.protocol(), base.get_hostname(), base.get_port()},
                                 {"kite:", "localhost", ""}};
  // Host and port stay open because classify accepts a custom scheme by its name alone.
  for (const auto& scheme : custom_schemes) origins.push_back({scheme + ":", {}, {}});
  for (const settings::CapabilityGrant* grant : impl_->distinct_grants) {
    if (grant->context.is_local()) continue;
    const platform::UrlPattern& pattern = impl_->url_patterns.at(grant->context.pattern);
    auto protocol = fixed_text(pattern.protocol());
    if (protocol) *protocol += ":";
    // A pattern with protocol "https", hostname "*.example.com" and an empty port becomes
    // "https:", none, "": the host may be anything, the other two parts are fixed.
    origins.push_back({protocol, fixed_text(pattern.hostname()), fixed_text(pattern.port())});
  }
  // unique removes neighbouring duplicates only, hence the sort before it.
  std::ranges::sort(origins);
  origins.erase(std::ranges::unique(origins).begin(), origins.end());
  return origins;
}

// Grants without a scope id, or whose id has no entry, are skipped, so the result can be shorter
// than the input. Two grants naming one scope yield it twice.
std::vector<const settings::GrantScope*> AccessAuthority::command_scopes(
    const std::vector<const settings::CapabilityGrant*>& grants) const {
  std::vector<const settings::GrantScope*> scopes;
  for (const settings::CapabilityGrant* grant : grants) {
    if (!grant->scope_id) continue;
    auto it = impl_->data->command_scopes.find(*grant->scope_id);
    if (it != impl_->data->command_scopes.end()) scopes.push_back(&it->second);
  }
  return scopes;
}

const settings::GrantScope* AccessAuthority::global_scope(std::string_view group) const {
  auto it = impl_->data->global_scopes.find(group);
  return it == impl_->data->global_scopes.end() ? nullptr : &it->second;
}

const settings::CapabilityData& AccessAuthority::data() const { return *impl_->data; }

}  // namespace quizora::bridge
