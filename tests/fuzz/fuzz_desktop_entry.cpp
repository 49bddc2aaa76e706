// The handler desktop entry: the launch command built from the program's path, and the update
// of an entry already on disk. Input: "path\nscheme\nexisting entry text".
//   - The Exec value, read back by the Desktop Entry rules (bare or quoted arguments, their
//     escapes, "%%"), is exactly two arguments: the path (invalid UTF-8 replaced) and the
//     field code %u. So no path adds an argument or a field code, and the written file reads
//     back the same.
//   - An update of an entry that parses lists the scheme's type in MimeType, sets Exec, keeps
//     every other key and section as it was, and a second update changes nothing.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "integration/bus.h"
#include "integration/desktop_entry.h"
#include "platform/utf8.h"

using namespace quizora;
using platform::Ini;
using platform::IniSection;

namespace {

// Splits an Exec value as a launcher does; none when the value breaks the rules (an unclosed
// quote, a bad escape inside quotes, a lone "%" or an unknown field code).
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (exec[i] == '"') {
      ++i;
      for (;; ++i) {
        if (i >= exec.size()) return std::nullopt;
        char c = exec[i];
        if (c == '"') break;
        if (c == '\\') {
          if (i + 1 >= exec.size()) return std::nullopt;
          char next = exec[++i];
          if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
          arg += next;
        } else if (c == '%') {
          if (i + 1 >= exec.size() || exec[i + 1] != '%') return std::nullopt;
          arg += '%';
          ++i;
        } else if (c == '`' || c == '$') {
          return std::nullopt;  // reserved: must be escaped inside quotes
        } else {
          arg += c;
        }
      }
      ++i;  // the closing quote
      if (i < exec.size() && exec[i] != ' ') return std::nullopt;
    } else {
      // A bare word: no reserved character, "%%" for '%', or the whole word a field code.
      constexpr std::string_view kReserved = "\t\n\"'\\><~|&;$*?#()`";
      std::size_t end = exec.find(' ', i);
      std::string_view word = exec.substr(i, end == std::string_view::npos ? end : end - i);
      i += word.size();
      if (word == "%u") {
        arg = "%u";
      } else {
        if (word.find_first_of(kReserved) != std::string_view::npos) return std::nullopt;
        for (std::size_t k = 0; k < word.size(); ++k) {
          if (word[k] == '%' && (k + 1 >= word.size() || word[++k] != '%')) return std::nullopt;
          arg += word[k];
        }
      }
    }
    args.push_back(arg);
  }
  return args;
}

void check_launch(const std::string& path) {
  const std::string exec = integration::launch_command(path, std::nullopt);
  auto args = exec_arguments(exec);
  FUZZ_CHECK(args.has_value(), "path", path, "exec", exec);
  FUZZ_CHECK(args->size() == 2 && (*args)[0] == platform::valid_utf8(path) && (*args)[1] == "%u",
             "path", path, "exec", exec);
  // Through the file: a new entry written and read back holds the same Exec.
  Ini entry = integration::new_handler_entry("Quizora", exec, "x-scheme-handler/quizora");
  auto read = Ini::parse(entry.serialise());
  FUZZ_CHECK(read && *read == entry, "exec", exec, "file", entry.serialise());
}

std::vector<platform::IniEntry> without(const IniSection& section,
                                        std::initializer_list<std::string_view> keys) {
  std::vector<platform::IniEntry> out;
  for (const auto& e : section.entries()) {
    bool skip = false;
    for (auto k : keys) skip = skip || e.key == k;
    if (!skip) out.push_back(e);
  }
  return out;
}

void check_update(const std::string& text, const std::string& exec, const std::string& mime) {
  auto parsed = Ini::parse(text);
  if (!parsed) return;
  const Ini before = *parsed;
  Ini entry = *parsed;
  const bool changed = integration::update_handler_entry(entry, exec, mime);
  const IniSection* old_section = before.section(integration::kDesktopEntrySection);
  if (!old_section) {
    FUZZ_CHECK(!changed && entry == before, "entry", text);
    return;
  }
  const IniSection* section = entry.section(integration::kDesktopEntrySection);
  FUZZ_CHECK(section && *section->get("Exec") == exec, "entry", text);
  const auto& entries = section->entries();
  FUZZ_CHECK(entries.size() >= 2 && entries[entries.size() - 2].key == "MimeType" &&
                 entries.back().key == "Exec" && section->values("MimeType").size() == 1 &&
                 section->values("Exec").size() == 1,
             "entry", text, "updated", entry.serialise());
  // The type is one of the list's items.
  bool listed = false;
  std::string_view list = *section->get("MimeType");
  for (std::size_t start = 0; start <= list.size();) {
    auto end = list.find(';', start);
    if (list.substr(start, end - start) == mime) listed = true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  FUZZ_CHECK(listed, "entry", text, "mime type", std::string(list));
  // Types listed before are still listed, after the new one.
  const std::string* old_list = old_section->get("MimeType");
  if (old_list) FUZZ_CHECK(list.ends_with(*old_list), "old", *old_list, "new", std::string(list));
  FUZZ_CHECK(without(*section, {"MimeType", "Exec"}) == without(*old_section, {"MimeType", "Exec"}),
             "entry", text);
  FUZZ_CHECK(
      entry.sections().size() == before.sections().size() && entry.global() == before.global(),
      "entry", text);
  for (std::size_t i = 0; i < entry.sections().size(); ++i) {
    if (&entry.sections()[i] == section) continue;
    FUZZ_CHECK(entry.sections()[i] == before.sections()[i], "entry", text);
  }
  // No change means the entry already had both.
  const std::string* old_exec = old_section->get("Exec");
  if (!changed) FUZZ_CHECK(old_list && old_exec && *old_exec == exec, "entry", text);

  // Written, read back and updated again: nothing changes.
  auto reread = Ini::parse(entry.serialise());
  FUZZ_CHECK(reread && *reread == entry, "updated", entry.serialise());
  Ini twice = *reread;
  FUZZ_CHECK(!integration::update_handler_entry(twice, exec, mime), "updated", entry.serialise());
  FUZZ_CHECK(twice.serialise() == entry.serialise(), "updated", entry.serialise(), "twice",
             twice.serialise());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto first = input.find('\n');
  const std::string path = input.substr(0, first);
  std::string rest = first == std::string::npos ? "" : input.substr(first + 1);
  auto second = rest.find('\n');
  const std::string scheme = rest.substr(0, second);
  const std::string text = second == std::string::npos ? "" : rest.substr(second + 1);

  check_launch(path);
  // Schemes come from the settings and are URL schemes: a letter, then letters, digits, "+",
  // "-" or ".".
  bool is_scheme = !scheme.empty() && g_ascii_isalpha(scheme[0]);
  for (char c : scheme)
    is_scheme = is_scheme && (g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.');
  if (!is_scheme) return 0;
  const std::string exec = integration::launch_command(path, std::nullopt);
  check_update(text, exec, integration::scheme_mime_type(scheme));
  return 0;
}
