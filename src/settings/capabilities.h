#pragma once

// The compiled-in capability data: the permission catalogue, the program's capability, and the
// grants resolved from the two when the settings are built. Only data and its resolution live
// here; matching requests against the grants is the bridge's access authority.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace quizora::settings {

// Scope values of a permission or a group; their meaning belongs to the service that reads them.
struct GrantScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  bool empty() const { return allow.empty() && deny.empty(); }
  bool operator==(const GrantScope&) const = default;
};

// Which pages a grant admits: the program's own pages, or remote pages whose address matches a
// URL pattern (kept as text; the access authority compiles it).
struct GrantContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string pattern;  // Remote only

  static GrantContext local() { return {}; }
  static GrantContext remote(std::string pattern) { return {Kind::Remote, std::move(pattern)}; }
  bool is_local() const { return kind == Kind::Local; }
  bool operator==(const GrantContext&) const = default;
};

// One resolved grant of one command.
struct CapabilityGrant {
  GrantContext context;
  std::vector<std::string> windows;       // window-label glob patterns
  std::vector<std::string> webviews;      // web-view-label glob patterns
  std::optional<std::uint64_t> scope_id;  // key into CapabilityData::command_scopes

  bool operator==(const CapabilityGrant&) const = default;
};

// A permission, named "{group}:{name}": the commands (as the group's service names them) it
// allows and denies, and the scope values it carries.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  GrantScope scope;
};

struct PermissionGroup {
  std::string name;  // "core:window", "opener", the umbrella "core"
  std::vector<Permission> permissions;
  // The group's "default" set: full identifiers of permissions, or of other groups' default sets.
  std::vector<std::string> default_set;
};

struct PermissionCatalogue {
  std::vector<PermissionGroup> groups;

  const PermissionGroup* group(std::string_view name) const;
  // A permission by its full identifier; nullptr when there is none ("…:default" names a set).
  const Permission* permission(std::string_view identifier) const;
  std::size_t permission_count() const;
};

// What the program grants to which pages: windows and web views by label pattern, the local
// context and remote address patterns, and the permissions or sets granted.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// The resolved tables the access authority matches requests against.
struct CapabilityData {
  PermissionCatalogue catalogue;  // carried for reference; the check does not consult it
  // Full command name ("plugin:window|title") to its grants, in capability order.
  std::map<std::string, std::vector<CapabilityGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CapabilityGrant>, std::less<>> denied;
  std::map<std::uint64_t, GrantScope> command_scopes;
  // Service group as written in command names ("opener") to its scope.
  std::map<std::string, GrantScope, std::less<>> global_scopes;
  bool app_commands_guarded = false;
};

// The group part of command names: "core:window" -> "window", "deep-link" -> "deep-link".
std::string_view command_group(std::string_view permission_group);

PermissionCatalogue shipped_catalogue();
// The program's one capability; its remote pattern is `app_url` followed by "*".
Capability shipped_capability(std::string_view app_url);

// Resolves the capabilities' permissions (following default sets) into the grant tables. Fails on
// an identifier the catalogue does not have.
Result<CapabilityData> resolve_capabilities(PermissionCatalogue catalogue,
                                            const std::vector<Capability>& capabilities);

// The shipped tables, for the configured application address `app_url`.
Result<std::shared_ptr<const CapabilityData>> shipped_capability_data(std::string_view app_url);

}  // namespace quizora::settings
