#pragma once

// What the executable itself knows of the application before anything else is loaded: the
// identifier, which the single-instance relay derives its bus name from, and the name and
// version that `--version` prints.

namespace quizora::settings {

inline constexpr char kIdentifier[] = "com.quizora.quizora";
inline constexpr char kProductName[] = "Quizora";
inline constexpr char kVersion[] = "6.4.9";

}  // namespace quizora::settings
