#pragma once

// A failed property in a fuzz target: print what went wrong and abort, so libFuzzer saves the
// input and the run fails.

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition, ...)                                                              \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      quizora::fuzz::report(__VA_ARGS__);                                                       \
      std::abort();                                                                             \
    }                                                                                           \
  } while (false)

namespace quizora::fuzz {

inline void report() {}

template <class... Rest>
void report(const std::string& label, const std::string& value, const Rest&... rest) {
  std::fprintf(stderr, "  %s: \"%s\" (%zu bytes)\n", label.c_str(), value.c_str(), value.size());
  report(rest...);
}

}  // namespace quizora::fuzz
