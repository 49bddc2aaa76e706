/*
 * Turns data into script text: one part wraps JSON in a JSON.parse call, the other fills template
 * placeholders. The size function and the writer walk the text with the same cases, so a change to
 * one escape must be made in both.
 */
#include "platform/script_text.h"

namespace quizora::platform {
namespace {

bool is_line_separator(std::string_view text, std::size_t i) {
  // Matches the UTF-8 bytes of U+2028 (E2 80 A8) and U+2029 (E2 80 A9).
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
          static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

}  // namespace

std::size_t json_parse_literal_content_size(std::string_view json_text) {
  std::size_t size = json_text.size();
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    char c = json_text[i];
    if (c == '\\' || c == '\'' || c == '\n' || c == '\r') {
      size += 1;
    } else if (is_line_separator(json_text, i)) {
      size += 3;  // three bytes become the six of "\u2028"
      i += 2;
    }
  }
  return size;
}

std::string json_parse_literal(std::string_view json_text) {
  std::string out;
  // The 14 is the wrapper: 12 characters before the content and 2 after it.
  out.reserve(json_parse_literal_content_size(json_text) + 14);
  out.append("JSON.parse('");
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    char c = json_text[i];
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '\'':
        out.append("\\'");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (is_line_separator(json_text, i)) {
          out.append(static_cast<unsigned char>(json_text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
  out.append("')");
  return out;
}

std::string fill_placeholders(std::string_view script, Fills fills) {
  constexpr std::string_view kOpen = "__QZ_";
  std::string out;
  out.reserve(script.size() + 64);
  std::size_t pos = 0;
  while (true) {
    std::size_t start = script.find(kOpen, pos);
    if (start == std::string_view::npos) break;
    // The search starts after the opening mark, so its own underscores cannot close the token.
    // Without a closing "__" the rest is copied as it stands.
    std::size_t close = script.find("__", start + kOpen.size());
    if (close == std::string_view::npos) break;
    std::size_t end = close + 2;
    std::string_view token = script.substr(start, end - start);
    out.append(script.substr(pos, start - pos));
    const std::string* value = nullptr;
    for (const auto& [name, literal] : fills) {
      // No early exit: when a name is given twice, the last fill wins.
      if (name == token) value = &literal;
    }
    out.append(value ? std::string_view(*value) : token);
    // Goes on after the token in the template, so inserted text is not scanned.
    pos = end;
  }
  out.append(script.substr(pos));
  return out;
}

}  // namespace quizora::platform
