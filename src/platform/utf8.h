#pragma once

// UTF-8 to and from code points, as the Encoding Standard decodes: every maximal ill-formed
// subsequence becomes one U+FFFD, so any byte string gives a valid scalar value string.

#include <string>
#include <string_view>

namespace quizora::platform {

constexpr char32_t kReplacementCharacter = 0xFFFD;

inline bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
// Every byte below 0x80: the text is valid UTF-8 as it stands, one code point per byte.
bool is_ascii(std::string_view s);

// Appends `c`; a surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::u32string decode_utf8(std::string_view in);
std::string encode_utf8(std::u32string_view in);
// Replaces invalid UTF-8 with U+FFFD; valid input comes back unchanged.
std::string sanitize_utf8(std::string_view in);
// The system's text (arguments, environment values, paths, file names) as valid UTF-8, as GLib
// repairs it (g_utf8_make_valid): unlike sanitize_utf8, a NUL byte becomes U+FFFD as well, so
// that the result can go where C strings go, and each byte of a cut-off sequence gets its own.
std::string valid_utf8(std::string_view in);

}  // namespace quizora::platform
