#pragma once

// Strict readers for the arguments of the resource commands (ids, sizes, byte arrays). A JSON
// number is taken only when it is exactly representable: -1, 1.5 or 2^32 for an unsigned 32-bit
// id are refused rather than converted.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.h"
#include "bridge/command.h"
#include "platform/error.h"

namespace quizora::bridge::commands {

// "invalid type: {value}, expected {expected}"
Error type_error(const nlohmann::json& value, std::string_view expected);

// The messages are the reader's own; `bytes_arg` wraps them for the page.
Result<std::uint32_t> read_u32(const nlohmann::json& value);
Result<std::size_t> read_index(const nlohmann::json& value);
Result<std::vector<std::uint8_t>> read_byte_array(const nlohmann::json& value);

Result<std::vector<std::uint8_t>> bytes_arg(const Invoke& invoke, std::string_view key);

}  // namespace quizora::bridge::commands
