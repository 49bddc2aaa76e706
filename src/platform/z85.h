#pragma once

// Z85, the printable encoding of ZeroMQ RFC 32 (85 characters, 4 bytes to 5 characters), and the
// invoke key every page request presents.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quizora::platform {

// Encodes `data`, whose length must be a multiple of 4.
Result<std::string> z85_encode(std::span<const std::byte> data);
Result<std::string> z85_encode(std::string_view data);

// Decodes `text`, whose length must be a multiple of 5, into bytes. Fails on a character outside
// the alphabet and on a group whose value does not fit in 32 bits.
Result<std::string> z85_decode(std::string_view text);

// Fills `out` from the kernel's random source (getrandom(2)), retrying interrupted and short
// reads; a failure carries the operating system's error text.
Result<void> random_bytes(std::span<std::byte> out);

// A new invoke key: 16 random bytes as 20 Z85 characters.
Result<std::string> new_invoke_key();

}  // namespace quizora::platform
