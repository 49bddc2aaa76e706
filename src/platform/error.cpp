/*
 * Formats an errno value: 2 gives "No such file or directory (os error 2)".
 */
#include "platform/error.h"

#include <cstring>

namespace quizora {

Error os_error(int errnum) {
  return Error{std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")"};
}

}  // namespace quizora
