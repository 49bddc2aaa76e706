/*
 * Reads INI text into a model of sections and entries and writes that model back; unescape and
 * escape_into must stay mirror images so that a round trip loses nothing. Parsing goes line by
 * line: trim, split, then unescape, in that order, so that an escaped space or "=" is not taken
 * for layout. Look-ups are linear scans over vectors, which keep order and repeats. Pointers and
 * references handed out lead into those vectors and go stale when entries or sections are added or
 * removed.
 */
#include "platform/ini.h"

#include <algorithm>

namespace quizora::platform {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Trims white space; `offset` is moved by what was dropped at the front.
std::string_view trim(std::string_view s, std::size_t& offset) {
  std::size_t begin = 0;
  while (begin < s.size() && is_space(s[begin])) ++begin;
  std::size_t end = s.size();
  while (end > begin && is_space(s[end - 1])) --end;
  offset += begin;
  return s.substr(begin, end - begin);
}

// Returns -1 for anything but a hexadecimal digit, which lets unescape treat a wrong digit and a
// missing one alike.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct ParseError {
  std::size_t column;  // 0-based byte offset in the line
  std::string reason;
};

// Undoes the escapes of `s`, which starts at byte `column` of its line.
std::expected<std::string, ParseError> unescape(std::string_view s, std::size_t column) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (i + 1 >= s.size()) {
      return std::unexpected(ParseError{column + i, "backslash at end of line"});
    }
    const char e = s[i + 1];
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      case 'x': {
        // Both positions are bounds-checked, so "\x4" at the end of the text gives lo = -1 and
        // fails. "\x41" gives 4 * 16 + 1 = 65, the letter "A".
        const int hi = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
        const int lo = i + 3 < s.size() ? hex_value(s[i + 3]) : -1;
        if (hi < 0 || lo < 0) {
          return std::unexpected(ParseError{column + i, "invalid \\x escape"});
        }
        out += static_cast<char>(hi * 16 + lo);
        // Two more bytes for the digits; with the ++i after the switch and the loop's own step,
        // all four bytes of the escape are consumed.
        i += 2;
        break;
      }
      default:
        return std::unexpected(ParseError{column + i, std::string("unknown escape \\") + e});
    }
    ++i;
  }
  return out;
}

enum class Role { Name, Key, Value };

// Writes `s` with its escapes. Beyond backslash and control characters, what a reader would
// otherwise take differently is written as "\xHH" too: a space at either end of a key or value
// (trimmed when read), "=" in a key, and ";", "#", "[" or the first byte of a byte order mark at
// the start of a key.
void escape_into(std::string& out, std::string_view s, Role role) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative where char is signed and
    // pass the test for control characters.
    const auto u = static_cast<unsigned char>(c);
    // Only a space needs the edge test: tab and the other trimmed characters are below 0x20 and
    // are escaped wherever they stand. The value " a b " becomes "\x20a b\x20".
    const bool edge = i == 0 || i + 1 == s.size();
    // True for the first byte only; once that is written as "\xef" the three bytes no longer form
    // a mark, and the other two can stand as they are.
    const bool bom = role == Role::Key && i == 0 && s.starts_with("\xEF\xBB\xBF");
    const bool hex =
        u < 0x20 || u == 0x7F || bom || (role != Role::Name && edge && c == ' ') ||
        (role == Role::Key && (c == '=' || (i == 0 && (c == ';' || c == '#' || c == '['))));
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (hex) {
          out += "\\x";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
}

void write_entries(std::string& out, const IniSection& section) {
  for (const IniEntry& entry : section.entries()) {
    escape_into(out, entry.key, Role::Key);
    out += '=';
    escape_into(out, entry.value, Role::Value);
    out += '\n';
  }
}

}  // namespace

const std::string* IniSection::get(std::string_view key) const {
  for (const IniEntry& entry : entries_) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

std::vector<std::string> IniSection::values(std::string_view key) const {
  std::vector<std::string> out;
  for (const IniEntry& entry : entries_) {
    if (entry.key == key) out.push_back(entry.value);
  }
  return out;
}

void IniSection::set(std::string_view key, std::string_view value) {
  for (IniEntry& entry : entries_) {
    if (entry.key == key) {
      entry.value = value;
      return;
    }
  }
  append(key, value);
}

void IniSection::append(std::string_view key, std::string_view value) {
  entries_.push_back(IniEntry{std::string(key), std::string(value)});
}

std::size_t IniSection::remove(std::string_view key) {
  return std::erase_if(entries_, [key](const IniEntry& entry) { return entry.key == key; });
}

std::optional<std::string> IniSection::take(std::string_view key) {
  std::optional<std::string> first;
  // Copied before remove(), which destroys the string that value points to.
  if (const std::string* value = get(key)) first = *value;
  remove(key);
  return first;
}

Result<Ini> Ini::parse(std::string_view text) {
  Ini ini;
  // Leads into global_ at first and then into sections_. Growing that vector may move its
  // elements, but add_section is called only where current is replaced at once.
  IniSection* current = &ini.global_;
  std::size_t line_number = 0;
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark is not text
  while (pos < text.size()) {
    ++line_number;
    std::size_t end = text.find('\n', pos);
    // A last line without a line feed runs to the end of the text; pos then becomes size + 1,
    // which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;

    auto failure = [&](const ParseError& e) {
      return fail(std::to_string(line_number) + ":" + std::to_string(e.column + 1) + " " +
                  e.reason);
    };
    std::size_t column = 0;
    const std::string_view line = trim(raw, column);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      // Only the last byte of the trimmed line can close the header, so "[a]b]" names the section
      // "a]b" and "[a] x" fails.
      if (line.back() != ']' || line.size() < 2) {
        return failure({column + line.size(), "missing ]"});
      }
      if (line.size() == 2) return failure({column + 1, "empty section name"});
      // The name is not trimmed: "[ a ]" gives " a ", which is why escape_into leaves a name's
      // edge spaces alone.
      auto name = unescape(line.substr(1, line.size() - 2), column + 1);
      if (!name) return failure(name.error());
      current = &ini.add_section(*name);
      continue;
    }

    // The split comes before unescaping, so the line "a\x3db=c" has the key "a=b" and the value
    // "c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return failure({column, "missing ="});
    std::size_t key_column = column;
    const std::string_view key_text = trim(line.substr(0, eq), key_column);
    if (key_text.empty()) return failure({column + eq, "missing key"});
    std::size_t value_column = column + eq + 1;
    const std::string_view value_text = trim(line.substr(eq + 1), value_column);
    auto key = unescape(key_text, key_column);
    if (!key) return failure(key.error());
    auto value = unescape(value_text, value_column);
    if (!value) return failure(value.error());
    current->append(*key, *value);
  }
  return ini;
}

std::string Ini::serialise() const {
  std::string out;
  write_entries(out, global_);
  bool first = global_.entries().empty();
  for (const IniSection& section : sections_) {
    if (!first) out += '\n';
    first = false;
    out += '[';
    escape_into(out, section.name(), Role::Name);
    out += "]\n";
    write_entries(out, section);
  }
  return out;
}

IniSection* Ini::section(std::string_view name) {
  for (IniSection& section : sections_) {
    if (section.name() == name) return &section;
  }
  return nullptr;
}

const IniSection* Ini::section(std::string_view name) const {
  return const_cast<Ini*>(this)->section(name);
}

IniSection& Ini::ensure_section(std::string_view name) {
  if (IniSection* found = section(name)) return *found;
  return add_section(name);
}

IniSection& Ini::add_section(std::string_view name) {
  return sections_.emplace_back(std::string(name));
}

std::size_t Ini::remove_section(std::string_view name) {
  return std::erase_if(sections_, [name](const IniSection& s) { return s.name() == name; });
}

// Null stands for a missing section as well as a missing key. A key that occurs only in a later
// section of the same name is not found.
const std::string* Ini::get(std::string_view section_name, std::string_view key) const {
  const IniSection* found = section(section_name);
  return found ? found->get(key) : nullptr;
}

void Ini::set(std::string_view section_name, std::string_view key, std::string_view value) {
  ensure_section(section_name).set(key, value);
}

std::size_t Ini::remove(std::string_view section_name, std::string_view key) {
  IniSection* found = section(section_name);
  return found ? found->remove(key) : 0;
}

}  // namespace quizora::platform
