// INI reader and writer: whatever parses must serialise to text that parses back to the same
// model and serialises to the same text again; a failure must carry "{line}:{column} {reason}".

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/ini.h"

using quizora::platform::Ini;

namespace {

bool is_position_message(const std::string& m) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < m.size() && std::isdigit(static_cast<unsigned char>(m[i]))) ++i;
    return i > start && m[start] != '0';
  };
  if (!digits() || i >= m.size() || m[i++] != ':') return false;
  if (!digits() || i >= m.size() || m[i++] != ' ') return false;
  return i < m.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto ini = Ini::parse(input);
  if (!ini) {
    FUZZ_CHECK(is_position_message(ini.error().message), "message", ini.error().message);
    return 0;
  }
  const std::string text = ini->serialise();
  auto again = Ini::parse(text);
  FUZZ_CHECK(again.has_value(), "input", input, "written", text, "error",
             again ? std::string() : again.error().message);
  FUZZ_CHECK(*again == *ini, "input", input, "written", text);
  FUZZ_CHECK(again->serialise() == text, "written", text, "rewritten", again->serialise());

  // Look-ups agree with the model: the first section of a name, the first value of a key.
  for (const auto& section : ini->sections()) {
    const auto* found = ini->section(section.name());
    FUZZ_CHECK(found != nullptr && found->name() == section.name(), "section", section.name());
    for (const auto& entry : section.entries()) {
      const std::string* value = section.get(entry.key);
      FUZZ_CHECK(value != nullptr && *value == section.values(entry.key).front(), "key", entry.key);
    }
  }
  return 0;
}
