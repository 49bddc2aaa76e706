#include "shell/theme.h"

#include "platform/gobject.h"

namespace quizora::shell {

std::optional<bool> dark_from_portal_value(GVariant* value) {
  // A child read from a serialised container is a new instance that only this reference keeps.
  platform::GRef<GVariant> current = platform::GRef<GVariant>::retain(value);
  while (current && g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT)) {
    current = platform::GRef<GVariant>::adopt(g_variant_get_variant(current.get()));
  }
  if (!current || !g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(current.get()) == 1;
}

}  // namespace quizora::shell
