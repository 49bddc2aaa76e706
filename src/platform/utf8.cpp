/*
 * Converts between UTF-8 bytes and code points, and repairs malformed text. The decoder is a small
 * state machine over single bytes, and the encoder appends code point by code point; sanitize_utf8
 * chains the two, while valid_utf8 leaves the repair to GLib.
 */
#include "platform/utf8.h"

#include <glib.h>

#include <algorithm>

namespace quizora::platform {

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || is_surrogate(c)) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string decode_utf8(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  char32_t cp = 0;
  int needed = 0;
  int seen = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it for the byte right
  // after them, which keeps out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
  // (F4).
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      if (b < 0x80) {
        out += static_cast<char32_t>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        out += kReplacementCharacter;
      }
      continue;
    }
    if (b < lower || b > upper) {
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += kReplacementCharacter;
      // Cannot wrap, since a lead byte came before. With needed back at 0 the byte is read as a
      // new start: E2 41 gives U+FFFD, then "A".
      --i;  // the byte starts afresh
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out += cp;
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence gives one U+FFFD for the whole unfinished part.
  if (needed != 0) out += kReplacementCharacter;
  return out;
}

std::string encode_utf8(std::u32string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t c : in) append_utf8(out, c);
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string sanitize_utf8(std::string_view in) {
  // ASCII, by far the most common input, is valid as it stands.
  if (is_ascii(in)) return std::string(in);
  return encode_utf8(decode_utf8(in));
}

std::string valid_utf8(std::string_view in) {
  // Takes the length explicitly, as a view need not end in NUL. The result is a new allocation,
  // freed below once copied.
  char* repaired = g_utf8_make_valid(in.data(), static_cast<gssize>(in.size()));
  std::string out(repaired);
  g_free(repaired);
  return out;
}

}  // namespace quizora::platform
