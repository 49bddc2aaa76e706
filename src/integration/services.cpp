/*
 * Creates the deep-link service and passes its ownership to the caller.
 */
#include "integration/services.h"

namespace quizora::integration {

std::unique_ptr<DeepLinkService> deep_link_service() { return std::make_unique<DeepLinkService>(); }

}  // namespace quizora::integration
