#pragma once

// Access control for page commands: the compiled-in grants, classification of a request's
// origin, and resolution of a command to the grants that admit it.

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"
#include "settings/capabilities.h"
#include "settings/settings.h"

namespace quizora::bridge {

struct RequestOrigin {
  bool local = true;
  platform::Url url;  // the request URL of a remote origin
};

// "Command {command} not allowed by ACL"
std::string acl_refusal(std::string_view command);

// What a command handler asks of the access authority: the scopes that go with a call's grants.
class CommandScopes {
 public:
  virtual ~CommandScopes() = default;
  // The command scopes named by the grants, in their order.
  virtual std::vector<const settings::GrantScope*> command_scopes(
      const std::vector<const settings::CapabilityGrant*>& grants) const = 0;
  // The global scope of a command group; null when it has none.
  virtual const settings::GrantScope* global_scope(std::string_view group) const = 0;
};

class AccessAuthority : public CommandScopes {
 public:
  // Builds the run-time tables from the settings' capability data, compiling every address and
  // label pattern; fails when one does not compile.
  static Result<std::shared_ptr<const AccessAuthority>> build(const settings::AppSettings& s);

  // `custom_schemes`: schemes the program or a service registered for serving its own pages.
  RequestOrigin classify(const platform::Url& request_url,
                         const std::set<std::string>& custom_schemes = {}) const;
  // Whether the check applies to `command` from `origin`.
  bool check_applies(std::string_view command, const RequestOrigin& origin) const;
  // The grants that admit the call, in table order; none when refused. They point into this
  // authority's tables.
  std::optional<std::vector<const settings::CapabilityGrant*>> resolve(
      std::string_view command, std::string_view window_label, std::string_view webview_label,
      const RequestOrigin& origin) const;

  // Whether any grant at all admits calls from `origin` in the window and web view of these
  // labels, whatever the command. The channel read-back is admitted so.
  bool admits_any(std::string_view window_label, std::string_view webview_label,
                  const RequestOrigin& origin) const;

  // The origins whose documents are handed the invoke key, as a page reads them off its
  // location: protocol (with ":"), hostname and port ("" for the default). None stands for any
  // value, where a grant's address pattern is not one fixed value in that part; every origin a
  // grant admits is among them.
  using KeyOrigin = std::array<std::optional<std::string>, 3>;
  std::vector<KeyOrigin> key_origins(const std::set<std::string>& custom_schemes = {}) const;

  std::vector<const settings::GrantScope*> command_scopes(
      const std::vector<const settings::CapabilityGrant*>& grants) const override;
  const settings::GrantScope* global_scope(std::string_view group) const override;

  const settings::CapabilityData& data() const;

 private:
  struct Impl;
  explicit AccessAuthority(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;  // immutable once built; safe to read from any thread
};

}  // namespace quizora::bridge
