#include "bridge/json.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/utf8.h"

namespace quizora::bridge {
namespace {

using Json = nlohmann::json;

// The length of the well-formed UTF-8 sequence of two to four bytes at `p`, 0 when there is none:
// no overlong forms, no surrogates, nothing past U+10FFFF (what the library's decoder accepts).
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  auto in = [&](std::size_t i, unsigned char low, unsigned char high) {
    return p + i < end && p[i] >= low && p[i] <= high;
  };
  auto tail = [&](std::size_t i) { return in(i, 0x80, 0xBF); };
  unsigned char c = *p;
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && tail(2) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return tail(1) && tail(2) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && tail(2) && tail(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
  return 0;
}

// Nonzero when one of the eight bytes in `word` is a control character, '"', '\\' or outside
// ASCII, and so needs a look; zero when all eight go into a string as they are.
std::uint64_t not_plain(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  // Some byte is below n (n <= 0x80): the classic test, exact as a whole.
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
  return (word & kHigh) | below(word, 0x20) | below(word ^ (kOnes * '"'), 1) |
         below(word ^ (kOnes * '\\'), 1);
}

// The end of the run of bytes from `p` that a JSON string holds as they are: printable ASCII
// but for '"' and '\\'. Thirty-two bytes at a time (in the compiler's vector types, which
// every target has, in registers or not), then eight, while none needs a look.
const unsigned char* plain_run(const unsigned char* p, const unsigned char* end) {
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  using Words16 = std::uint64_t __attribute__((vector_size(16)));
  auto looks = [](Bytes16 v) { return (v < 0x20) | (v >= 0x80) | (v == '"') | (v == '\\'); };
  while (end - p >= 32) {
    Bytes16 a, b;
    std::memcpy(&a, p, 16);
    std::memcpy(&b, p + 16, 16);
    auto any = reinterpret_cast<Words16>(looks(a) | looks(b));
    if (any[0] | any[1]) break;
    p += 32;
  }
  std::uint64_t word;
  while (end - p >= 8) {
    std::memcpy(&word, p, 8);
    if (not_plain(word)) break;
    p += 8;
  }
  while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
  return p;
}

// The room to make at once for the text: enough unless strings have escapes (or the value
// holds binary data).
std::size_t size_hint(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        size += key.size() + 4 + size_hint(member);
      }
      return size;
    }
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        size += 1 + size_hint(element);
      }
      return size;
    }
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    default:
      return 24;  // the longest number
  }
}

// Appends `text` as a string literal, escaped as the library escapes it (ensure_ascii off:
// quote, backslash and control characters only). Returns false, with `out` as it was, when
// `text` is not UTF-8: what happens then is up to the library's error handler.
bool append_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.push_back('"');
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* const end = p + text.size();
  while (p < end) {
    auto* run = p;
    p = plain_run(p, end);
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    unsigned char c = *p;
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(p, end);
      if (n == 0) {
        out.resize(start);
        return false;
      }
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\t':
        out.push_back('t');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\r':
        out.push_back('r');
        break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
    }
    ++p;
  }
  out.push_back('"');
  return true;
}

// What the library writes itself: doubles (in its shortest round-trip form), binary data and
// strings that are not UTF-8 (which `handler` decides), through its public dump. Rare in
// answers, so the dump's own set-up is paid only where one occurs.
void append_dump(std::string& out, const Json& value, Json::error_handler_t handler) {
  out += value.dump(-1, ' ', false, handler);
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void write(std::string& out, const Json& value, Json::error_handler_t handler) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_string(out, key)) append_dump(out, Json(key), handler);
        out.push_back(':');
        write(out, member, handler);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write(out, element, handler);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      if (!append_string(out, value.get_ref<const std::string&>()))
        append_dump(out, value, handler);
      break;
    case Json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      break;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::null:
      out.append("null");
      break;
    default:  // doubles, binary data: the library's own forms
      append_dump(out, value, handler);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text,
                        nlohmann::json::error_handler_t handler) {
  if (!append_string(out, text)) append_dump(out, Json(std::string(text)), handler);
}

std::string json_text(const nlohmann::json& value, nlohmann::json::error_handler_t handler) {
  std::string out;
  out.reserve(size_hint(value));
  write(out, value, handler);
  return out;
}

namespace {

// Deep enough for every text the bridge lets in (a record around a payload at the bound).
constexpr int kMaxDepth = kMaxJsonDepth + 1;

bool hex_digit(char c, std::uint32_t& value) {
  if (c >= '0' && c <= '9') {
    value = value * 16 + std::uint32_t(c - '0');
  } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
    value = value * 16 + std::uint32_t((c | 0x20) - 'a' + 10);
  } else {
    return false;
  }
  return true;
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
  if (text.starts_with("\xEF\xBB\xBF")) p_ += 3;  // a byte order mark, as the library skips it
}

bool JsonReader::document(Json& out) {
  if (!value(out)) return false;
  return end();
}

// The library's parser takes a NUL for the end of the text, and so does this.
bool JsonReader::end() {
  space();
  return p_ == end_ || *p_ == '\0';
}

bool JsonReader::value(Json& out) {
  space();
  return value(out, 0);
}

bool JsonReader::open_object() {
  space();
  return next_is('{');
}

JsonReader::Member JsonReader::member(std::string& name, bool first) {
  space();
  if (next_is('}')) return Member::Closed;
  if (!first) {
    if (!next_is(',')) return Member::Bad;
    space();
  }
  name.clear();
  if (!string(name)) return Member::Bad;
  space();
  return next_is(':') ? Member::Next : Member::Bad;
}

void JsonReader::space() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

bool JsonReader::next_is(char c) {
  if (p_ == end_ || *p_ != c) return false;
  ++p_;
  return true;
}

bool JsonReader::value(Json& out, int depth) {
  if (p_ == end_) return false;
  switch (*p_) {
    case '{':
      return object(out, depth);
    case '[':
      return array(out, depth);
    case '"': {
      std::string text;
      if (!string(text)) return false;
      out = std::move(text);
      return true;
    }
    case 't':
      return literal("true", out, true);
    case 'f':
      return literal("false", out, false);
    case 'n':
      return literal("null", out, nullptr);
    default:
      return number(out);
  }
}

bool JsonReader::object(Json& out, int depth) {
  if (depth == kMaxDepth) return false;
  ++p_;
  out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  std::string name;
  for (auto next = member(name, true); next != Member::Closed; next = member(name, false)) {
    if (next == Member::Bad) return false;
    space();
    Json item;
    if (!value(item, depth + 1)) return false;
    members.insert_or_assign(std::move(name), std::move(item));  // the last of a name wins
  }
  return true;
}

bool JsonReader::array(Json& out, int depth) {
  if (depth == kMaxDepth) return false;
  ++p_;
  out = Json::array();
  auto& elements = out.get_ref<Json::array_t&>();
  space();
  if (next_is(']')) return true;
  do {
    space();
    if (!value(elements.emplace_back(), depth + 1)) return false;
    space();
  } while (next_is(','));
  return next_is(']');
}

bool JsonReader::string(std::string& out) {
  space();
  if (!next_is('"')) return false;
  auto* const end = reinterpret_cast<const unsigned char*>(end_);
  for (;;) {
    auto* p = reinterpret_cast<const unsigned char*>(p_);
    auto* run = p;
    p = plain_run(p, end);
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end || *p < 0x20) return false;
    p_ = reinterpret_cast<const char*>(p);
    if (*p == '"') {
      ++p_;
      return true;
    }
    if (*p == '\\') {
      if (!escape(out)) return false;
      continue;
    }
    std::size_t n = utf8_sequence(p, end);
    if (n == 0) return false;
    out.append(p_, n);
    p_ += n;
  }
}

bool JsonReader::escape(std::string& out) {
  if (end_ - p_ < 2) return false;
  char c = p_[1];
  p_ += 2;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out.push_back(c);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u': {
      std::uint32_t code;
      if (!hex4(code)) return false;
      if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low half alone
      if (code >= 0xD800 && code <= 0xDBFF) {
        std::uint32_t low;
        if (!(next_is('\\') && next_is('u') && hex4(low)) || low < 0xDC00 || low > 0xDFFF) {
          return false;  // a high half that no low half follows
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      platform::append_utf8(out, code);
      return true;
    }
    default:
      return false;
  }
}

bool JsonReader::hex4(std::uint32_t& code) {
  if (end_ - p_ < 4) return false;
  code = 0;
  for (int i = 0; i < 4; ++i) {
    if (!hex_digit(p_[i], code)) return false;
  }
  p_ += 4;
  return true;
}

bool JsonReader::literal(std::string_view word, Json& out, Json value) {
  if (std::size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
    return false;
  }
  p_ += word.size();
  out = std::move(value);
  return true;
}

// The library's types: an integer is unsigned unless it has a sign, and one out of range of
// 64 bits becomes a double.
bool JsonReader::number(Json& out) {
  const char* start = p_;
  bool negative = next_is('-');
  auto digits = [&] {
    const char* first = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ - first;
  };
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else if (digits() == 0) {
    return false;
  }
  bool integral = true;
  if (next_is('.')) {
    if (digits() == 0) return false;
    integral = false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (!next_is('+')) next_is('-');
    if (digits() == 0) return false;
    integral = false;
  }
  auto convert = [&](auto number) {
    auto [end, ec] = std::from_chars(start, p_, number);
    if (ec == std::errc::result_out_of_range) return false;
    out = number;
    return true;
  };
  if (integral && (negative ? convert(std::int64_t{0}) : convert(std::uint64_t{0}))) return true;
  if (convert(0.0)) return true;
  // Out of a double's range: from_chars leaves it to its caller to tell a number that rounds
  // to zero (the library reads it as zero) from one past the largest double (the library's
  // "number overflow"). strtod tells them apart, in the C locale's notation whatever the
  // program's locale.
  static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  const double value = strtod_l(std::string(start, p_).c_str(), nullptr, c_numbers);
  if (!std::isfinite(value)) return false;
  out = value;
  return true;
}

bool json_nesting_exceeds(std::string_view text, int limit) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '"':
        // To the closing quote, past escaped characters.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

nlohmann::json json_parse(std::string_view text) {
  Json value;
  if (JsonReader(text).document(value)) return value;
  return Json::parse(text);  // to throw the library's own error
}

}  // namespace quizora::bridge
