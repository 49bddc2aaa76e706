#include "bridge/commands/resource_args.h"

#include <limits>

#include "bridge/args.h"

namespace quizora::bridge::commands {

using Json = nlohmann::json;

Error type_error(const Json& value, std::string_view expected) {
  return Error{"invalid type: " + describe_json(value) + ", expected " + std::string(expected)};
}

namespace {

// A number with a fraction part, even 1.0, is a type error; an integer out of range is a value
// error.
template <class T>
Result<T> read_unsigned(const Json& value, std::string_view expected) {
  if (!value.is_number_integer()) return std::unexpected(type_error(value, expected));
  // Parsed text keeps non-negative numbers unsigned; values built in code may be signed.
  bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
  if (!negative) {
    auto n = value.get<std::uint64_t>();
    // Compared in 64 bits before the cast, which would otherwise wrap: 256 read as a byte would
    // become 0.
    if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
  }
  return fail("invalid value: integer `" + value.dump() + "`, expected " + std::string(expected));
}

template <class T>
Result<T> wrap(const Invoke& invoke, std::string_view key, Result<T> read) {
  if (!read) return std::unexpected(detail::invalid_argument(invoke, key, read.error().message));
  return read;
}

}  // namespace

Result<std::uint32_t> read_u32(const Json& value) {
  return read_unsigned<std::uint32_t>(value, "an unsigned 32-bit integer");
}

Result<std::size_t> read_index(const Json& value) {
  return read_unsigned<std::size_t>(value, "an unsigned integer");
}

// Stops at the first bad element and returns no partial data; the message quotes that element's
// value, not its position. An empty array gives an empty vector.
Result<std::vector<std::uint8_t>> read_byte_array(const Json& value) {
  if (!value.is_array()) return std::unexpected(type_error(value, "an array of bytes"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& item : value) {
    auto byte = read_unsigned<std::uint8_t>(item, "a byte (0 to 255)");
    if (!byte) return std::unexpected(byte.error());
    bytes.push_back(*byte);
  }
  return bytes;
}

Result<std::vector<std::uint8_t>> bytes_arg(const Invoke& invoke, std::string_view key) {
  auto value = detail::argument(invoke, key, true);
  if (!value) return std::unexpected(value.error());
  return wrap(invoke, key, read_byte_array(**value));
}

}  // namespace quizora::bridge::commands
