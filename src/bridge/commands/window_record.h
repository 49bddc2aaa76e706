#pragma once

// A window record written by a page as a JSON object (the argument of the window-creation
// commands): the keys of the settings' window records in camelCase. Keys not listed are ignored;
// a missing key keeps the record's default. No GTK here.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/error.h"
#include "settings/settings.h"

namespace quizora::bridge::commands {

// A non-negative integer, whether the JSON holds it as signed or unsigned.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);

// Fails with the reader's message for a value of the wrong type ("invalid type: string
// \"x\", expected a number for key `width`").
Result<settings::WindowRecord> window_record_from_json(const nlohmann::json& options);

}  // namespace quizora::bridge::commands
