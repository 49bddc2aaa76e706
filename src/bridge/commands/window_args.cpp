// Reading the window commands' arguments: the readers of `Arguments` beyond a plain `value`.

#include <cstdint>
#include <vector>

#include "bridge/commands/window_commands.h"
#include "bridge/commands/window_ops.h"
#include "bridge/commands/window_record.h"

namespace quizora::bridge::commands::window_group {
namespace {

// The match is exact, so "east" finds nothing. The message in `Arguments::edge` repeats these
// names and has to change along with them.
std::optional<GdkWindowEdge> edge_of(std::string_view direction) {
  static const std::pair<const char*, GdkWindowEdge> edges[] = {
      {"East", GDK_WINDOW_EDGE_EAST},
      {"North", GDK_WINDOW_EDGE_NORTH},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
      {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"South", GDK_WINDOW_EDGE_SOUTH},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
      {"West", GDK_WINDOW_EDGE_WEST},
  };
  for (const auto& [name, edge] : edges) {
    if (direction == name) return edge;
  }
  return std::nullopt;
}

}  // namespace

// Second half of the reading that `Arguments::pixels` begins, done once the window's scale is
// known. An empty value can only come from `optional_size`, since the required readers refuse it
// earlier.
Result<Pixels> PixelsValue::logical(int scale) const {
  if (!value) return Pixels();
  auto read = read_pair(*value, first, second, scale);
  if (!read) {
    return fail("invalid args `value` for command `" + command + "`: " + read.error().message);
  }
  return Pixels(*read);
}

Result<std::pair<double, double>> Arguments::point() const {
  auto x = arg<double>(invoke_, "x");
  if (!x) return std::unexpected(x.error());
  auto y = arg<double>(invoke_, "y");
  if (!y) return std::unexpected(y.error());
  return std::pair{*x, *y};
}

// Only checks that a value is there and keeps it as JSON with its key names; its shape is checked
// later, in `PixelsValue::logical`, because the conversion needs the window's scale.
Result<PixelsValue> Arguments::pixels(const char* first, const char* second, bool required) const {
  auto value = optional_arg<json>(invoke_, "value");
  if (!value) return std::unexpected(value.error());
  // `optional_arg` does not count a missing key as an error, so the required case makes its own
  // message.
  if (!*value && required) {
    return std::unexpected(Error{"command " + invoke_.command + " missing required key value"});
  }
  return PixelsValue{*value, first, second, invoke_.command};
}

Result<PixelsValue> Arguments::size() const { return pixels("width", "height", true); }
Result<PixelsValue> Arguments::optional_size() const { return pixels("width", "height", false); }
Result<PixelsValue> Arguments::position() const { return pixels("x", "y", true); }

Result<SizeLimits> Arguments::size_limits() const {
  auto value = arg<json>(invoke_, "value");
  if (!value) return std::unexpected(value.error());
  // The outer Result carries a wrong type; the inner optional is empty when the key is missing or
  // null, meaning no limit was given.
  auto read = [&](const char* key) -> Result<std::optional<double>> {
    // The order of the tests matters: indexing by key throws on a number or an array, and on an
    // object without the key it would insert a null.
    if (!value->is_object() || !value->contains(key) || (*value)[key].is_null()) {
      return std::optional<double>();
    }
    if (!(*value)[key].is_number()) {
      return fail(
          "invalid args `value` for command `set_size_constraints`: expected a number "
          "for key `" +
          std::string(key) + "`");
    }
    return std::optional<double>((*value)[key].get<double>());
  };
  auto min_w = read("minWidth"), min_h = read("minHeight"), max_w = read("maxWidth"),
       max_h = read("maxHeight");
  for (auto* r : {&min_w, &min_h, &max_w, &max_h}) {
    if (!*r) return std::unexpected(r->error());
  }
  // A pair exists as soon as one side is given, and `none` fills the other: minWidth 400 alone
  // gives (400, 0), maxHeight 900 alone gives (32767, 900). With neither side there is no limit at
  // all.
  auto limits = [](std::optional<double> a, std::optional<double> b, double none) {
    return a || b ? std::optional(std::pair{a.value_or(none), b.value_or(none)}) : std::nullopt;
  };
  return SizeLimits{limits(*min_w, *min_h, 0), limits(*max_w, *max_h, G_MAXINT16)};
}

Result<std::optional<GdkRGBA>> Arguments::colour() const {
  auto value = optional_arg<json>(invoke_, "value");
  if (!value) return std::unexpected(value.error());
  // An empty optional is a success that tells the operation no colour was given, unlike the errors
  // around it.
  if (!*value) return std::optional<GdkRGBA>();
  auto read = read_colour(**value);
  if (!read)
    return std::unexpected(detail::invalid_argument(invoke_, "value", read.error().message));
  return std::optional<GdkRGBA>(*read);
}

Result<GdkWindowEdge> Arguments::edge() const {
  auto value = arg<std::string>(invoke_, "value");
  if (!value) return std::unexpected(value.error());
  auto edge = edge_of(*value);
  if (!edge) {
    return std::unexpected(detail::invalid_argument(
        invoke_, "value",
        "unknown variant `" + *value +
            "`, expected one of `East`, `North`, `NorthEast`, `NorthWest`, `South`, "
            "`SouthEast`, `SouthWest`, `West`"));
  }
  return *edge;
}

// Accepts either the id of an Image that the caller's tables hold or the pixels inline as {rgba,
// width, height}.
Result<Image> Arguments::icon() const {
  auto value = arg<json>(invoke_, "value");
  if (!value) return std::unexpected(value.error());
  if (value->is_number_integer()) {
    auto rid = arg<ResourceId>(invoke_, "value");
    if (!rid) return std::unexpected(rid.error());
    auto image = tables_.find_as<Image>(scope_of(invoke_), *rid);
    if (!image) return std::unexpected(image.error());
    // Copies the image, so the operation does not depend on the resource staying open or
    // unchanged.
    return **image;
  }
  // The found value is cut to 60 characters, since an inline image can hold millions of numbers.
  auto bad = [&] {
    return std::unexpected(detail::invalid_argument(
        invoke_, "value",
        "expected an image resource id or an image {rgba, width, height}, found " +
            value->dump().substr(0, 60)));
  };
  if (!value->is_object()) return bad();
  auto rgba = value->find("rgba"), width = value->find("width"), height = value->find("height");
  std::uint64_t w = 0, h = 0;
  // A missing or unreadable dimension ends up as 0, which the check below refuses together with a
  // real 0.
  if (width != value->end() && height != value->end()) {
    w = whole_number(*width).value_or(0);
    h = whole_number(*height).value_or(0);
  }
  // The limit of 4096 also makes the later casts to 32 bits lossless and bounds the pixel data at
  // 4096 × 4096 × 4 = 67,108,864 bytes.
  if (rgba == value->end() || !rgba->is_array() || w == 0 || h == 0 || w > 4096 || h > 4096) {
    return bad();
  }
  std::vector<std::uint8_t> bytes;
  for (const auto& b : *rgba) {
    auto byte = whole_number(b);
    if (!byte || *byte > 255) return bad();
    bytes.push_back(std::uint8_t(*byte));
  }
  // The number of bytes has not been compared with the dimensions yet; `make_image` does that, so
  // a 2 × 2 image needs exactly 16.
  auto image = make_image(std::move(bytes), std::uint32_t(w), std::uint32_t(h));
  if (!image) {
    return std::unexpected(detail::invalid_argument(invoke_, "value", image.error().message));
  }
  return std::move(*image);
}

Result<std::optional<std::string>> Arguments::theme() const {
  auto value = optional_arg<std::string>(invoke_, "value");
  if (!value) return std::unexpected(value.error());
  // No value passes through as an empty optional; the first test also guards the dereferences
  // after it. The match is exact, so "Dark" is refused.
  if (*value && **value != "light" && **value != "dark") {
    return std::unexpected(detail::invalid_argument(
        invoke_, "value", "unknown variant `" + **value + "`, expected `light` or `dark`"));
  }
  return *value;
}

}  // namespace quizora::bridge::commands::window_group
