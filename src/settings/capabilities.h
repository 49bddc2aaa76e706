#pragma once

// The compiled-in capability data: the permission catalogue and the grants resolved from it.

namespace quizora::settings {

struct CapabilityData;
struct CapabilityGrant;
struct GrantScope;

}  // namespace quizora::settings
