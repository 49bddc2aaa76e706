#pragma once

// The application's identifier, known before anything else is loaded: the single-instance
// relay derives its bus name from it in the executable itself.

namespace quizora::settings {

inline constexpr char kIdentifier[] = "com.quizora.quizora";

}  // namespace quizora::settings
