#include "shell/command.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quizora::shell {
namespace {

using Json = nlohmann::json;
using Serializer = nlohmann::detail::serializer<Json>;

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

// Whether none of the eight bytes in `word` is a control character, '"', '\\' or outside ASCII.
bool plain(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  // Some byte is below n (n <= 0x80): the classic test, exact as a whole.
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
  return ((word & kHigh) | below(word, 0x20) | below(word ^ (kOnes * '"'), 1) |
          below(word ^ (kOnes * '\\'), 1)) == 0;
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
    // The run of bytes written as they are: eight at a time while none needs a look.
    auto* run = p;
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (!plain(word)) break;
      p += 8;
    }
    while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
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

void write(std::string& out, Serializer& library, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_string(out, key)) library.dump(Json(key), false, false, 0);
        out.push_back(':');
        write(out, library, member);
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
        write(out, library, element);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      if (!append_string(out, value.get_ref<const std::string&>())) {
        library.dump(value, false, false, 0);
      }
      break;
    default:  // numbers, booleans, null, binary: the library's own forms
      library.dump(value, false, false, 0);
  }
}

}  // namespace

std::string json_text(const nlohmann::json& value, nlohmann::json::error_handler_t handler) {
  std::string out;
  out.reserve(size_hint(value));
  Serializer library(nlohmann::detail::output_adapter<char, std::string>(out), ' ', handler);
  write(out, library, value);
  return out;
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) < lower(y);
  });
}

void Resolver::respond(CommandResponse response) const {
  if (!state_) return;
  Sink sink;
  {
    // The sink is taken under the lock but called after it, so a sink that answers again finds
    // none instead of deadlocking.
    std::lock_guard guard(state_->lock);
    sink = std::move(state_->sink);
    state_->sink = nullptr;
  }
  if (sink) sink(std::move(response));
}

}  // namespace quizora::shell
