// The rewrite of the user's "mimeapps.list" when the program gives up a scheme. Input:
// "mime type\nhandler file name\nmimeapps.list text". The scheme's default goes exactly when it
// names our handler; everything else (other defaults, other sections, the order) stays, and
// the rewritten text reads back as the same model.

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "integration/desktop_entry.h"

using namespace quizora;
using platform::Ini;
using platform::IniSection;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto first = input.find('\n');
  const std::string mime = input.substr(0, first);
  std::string rest = first == std::string::npos ? "" : input.substr(first + 1);
  auto second = rest.find('\n');
  const std::string file = rest.substr(0, second);
  const std::string text = second == std::string::npos ? "" : rest.substr(second + 1);

  auto parsed = Ini::parse(text);
  if (!parsed) return 0;
  const Ini before = *parsed;
  Ini after = *parsed;
  integration::remove_default_handler(after, mime, file);

  const IniSection* old_defaults = before.section(integration::kDefaultApplications);
  const bool ours = old_defaults && old_defaults->get(mime) && *old_defaults->get(mime) == file;
  if (!ours) {
    FUZZ_CHECK(after == before, "text", text, "mime", mime, "file", file);
  } else {
    const IniSection* defaults = after.section(integration::kDefaultApplications);
    FUZZ_CHECK(defaults && !defaults->contains(mime), "text", text, "mime", mime);
    // Only that key went, from that section only.
    std::vector<platform::IniEntry> expected;
    for (const auto& e : old_defaults->entries()) {
      if (e.key != mime) expected.push_back(e);
    }
    FUZZ_CHECK(defaults->entries() == expected, "text", text);
    FUZZ_CHECK(
        after.sections().size() == before.sections().size() && after.global() == before.global(),
        "text", text);
    for (std::size_t i = 0; i < after.sections().size(); ++i) {
      if (&after.sections()[i] == defaults) continue;
      FUZZ_CHECK(after.sections()[i] == before.sections()[i], "text", text);
    }
  }
  const std::string written = after.serialise();
  auto reread = Ini::parse(written);
  FUZZ_CHECK(reread && *reread == after, "text", text, "written", written);
  return 0;
}
