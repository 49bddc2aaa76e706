#pragma once

// The desktop's colour scheme, as its settings portal gives it.

#include <glib.h>

#include <optional>

namespace quizora::shell {

// The portal's color-scheme value, a uint32 inside one or more variants (a Read reply nests it
// twice): true for 1 (dark), false for any other number, nothing for anything else.
std::optional<bool> dark_from_portal_value(GVariant* value);

}  // namespace quizora::shell
