// The JSON reader of records and bodies against the library's parser, which it stands in for:
// any text gives the same value with the same number types, or the same exception, and within
// the bridge's nesting bound the value is the reader's own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/json.h"
#include "check.h"

using Json = nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string expected, got, expected_error, got_error;
  try {
    expected = Json::parse(input).dump();
  } catch (const Json::exception& e) {
    expected_error = e.what();
  }
  try {
    got = quizora::bridge::json_parse(input).dump();
  } catch (const Json::exception& e) {
    got_error = e.what();
  }
  FUZZ_CHECK(got == expected && got_error == expected_error, "input", std::string(input), "library",
             expected + expected_error, "reader", got + got_error);
  if (expected_error.empty() &&
      !quizora::bridge::json_nesting_exceeds(input, quizora::bridge::kMaxJsonDepth + 1)) {
    Json own;
    FUZZ_CHECK(quizora::bridge::JsonReader(input).document(own) && own.dump() == expected, "input",
               std::string(input), "left to the library", expected);
  }
  return 0;
}
