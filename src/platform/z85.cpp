/*
 * Converts between bytes and Z85 text, and makes invoke keys by encoding bytes drawn from the
 * kernel. Both directions work group by group, reading four bytes as one big-endian number with
 * five base-85 digits, and refuse a partial group instead of padding it. A failure of the random
 * source is passed on before anything is encoded, so no key comes from a partly filled buffer.
 */
#include "platform/z85.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace quizora::platform {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Inverts kAlphabet at compile time. Digits run from 0 to 84, which leaves -1 free to mark bytes
// outside the alphabet.
constexpr std::array<std::int8_t, 256> make_decoder() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecoder = make_decoder();

}  // namespace

Result<std::string> z85_encode(std::span<const std::byte> data) {
  if (data.size() % 4 != 0) {
    return fail("Z85 input length " + std::to_string(data.size()) + " is not a multiple of 4");
  }
  std::string out;
  out.reserve(data.size() / 4 * 5);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
      value = (value << 8) | std::to_integer<std::uint32_t>(data[i + k]);
    char group[5];
    // Division yields the lowest digit first, so the group is filled from the back. The bytes 00
    // 00 00 56 are 86, or 1 * 85 + 1, and become "00011".
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::string> z85_encode(std::string_view data) {
  return z85_encode(std::as_bytes(std::span(data.data(), data.size())));
}

Result<std::string> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) {
    return fail("Z85 text length " + std::to_string(text.size()) + " is not a multiple of 5");
  }
  std::string out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five digits can reach 4437053124, which is more than 32 bits hold; a 32-bit sum would wrap
    // and slip past the overflow test below.
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const std::int8_t digit = kDecoder[static_cast<unsigned char>(text[i + k])];
      if (digit < 0) return fail("invalid Z85 character at offset " + std::to_string(i + k));
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFu) return fail("Z85 group at offset " + std::to_string(i) + " overflows");
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  }
  return out;
}

Result<void> random_bytes(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return std::unexpected(os_error(EIO));  // never seen; keeps the loop finite
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> new_invoke_key() {
  // 16 is a multiple of 4, so the encoder's length check passes.
  std::array<std::byte, 16> bytes{};
  if (auto filled = random_bytes(bytes); !filled) return std::unexpected(filled.error());
  return z85_encode(std::span<const std::byte>(bytes));
}

}  // namespace quizora::platform
