/*
 * Builds the program's settings record from constants and holds the version parser and icon
 * painter it needs. build_app_settings parses the address and version first, so a bad constant
 * stops it before anything is filled in. It then sets up the window, plugin and package data,
 * paints the icon and resolves the capability tables last. Any failure is returned as an error in
 * place of a half-filled record.
 */
#include "settings/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "settings/capabilities.h"

namespace quizora::settings {
namespace {

Result<platform::Url> parse_address(const char* text) {
  auto url = platform::Url::parse(text);
  if (!url) return fail(std::string("invalid address ") + text + ": " + url.error().message);
  return url;
}

// Takes plain decimal digits with no leading zero, so "0" and "10" pass while "" and "01" fail.
// from_chars stops at the first character it can't use, so the end check rejects "4x"; a value
// beyond 64 bits comes back through ec.
Result<std::uint64_t> parse_number(std::string_view part) {
  std::uint64_t value = 0;
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return fail("invalid version number");
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return fail("invalid version number");
  return value;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build metadata must come off before the dash is looked for, since it may hold dashes
  // itself: "1.2.3-rc.1+a-b" gives "a-b", then "rc.1", then "1.2.3".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(text.substr(plus + 1));
    if (v.build_metadata.empty()) return fail("empty build metadata");
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return fail("empty pre-release");
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("expected major.minor.patch");
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build_metadata.empty()) s += "+" + build_metadata;
  return s;
}

nlohmann::json AppSettings::plugin_config(const std::string& name) const {
  auto it = plugins.find(name);
  return it == plugins.end() ? nlohmann::json() : it->second;
}

Icon default_window_icon() {
  // An indigo disc carrying a white "Q": a ring with a tail towards the lower right.
  constexpr int kSize = 32;
  Icon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  // Turns a signed distance from a shape's edge, in pixels, into opacity: 1 from half a pixel
  // inside, 0.5 on the edge, 0 from half a pixel outside. This smooths the edges.
  auto coverage = [](double distance_outside) {
    return std::clamp(0.5 - distance_outside, 0.0, 1.0);
  };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double px = x + 0.5 - 16, py = y + 0.5 - 16;
      double r = std::hypot(px, py);
      double disc = coverage(r - 15.5);
      // The smaller of the two coverages keeps only the band between radius 6.5 and 9.5.
      double ring = std::min(coverage(r - 9.5), coverage(6.5 - r));
      // Tail: a thick segment from (4, 4) to (10, 10) relative to the centre.
      double t = std::clamp((px - 4 + py - 4) / 12.0, 0.0, 1.0);
      double tail = coverage(std::hypot(px - (4 + 6 * t), py - (4 + 6 * t)) - 1.8);
      double white = std::max(ring, tail);
      std::uint8_t* p = &icon.rgba[(y * kSize + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(79 + (255 - 79) * white));
      p[1] = static_cast<std::uint8_t>(std::lround(70 + (255 - 70) * white));
      p[2] = static_cast<std::uint8_t>(std::lround(229 + (255 - 229) * white));
      // The tail counts towards alpha too, because its rounded end reaches about 14.1 + 1.8 = 15.9
      // from the centre, just past the disc's 15.5.
      p[3] = static_cast<std::uint8_t>(std::lround(255 * std::max(disc, tail)));
    }
  }
  return icon;
}

Result<AppSettings> build_app_settings() {
  auto app_url = parse_address(app_url_text());
  if (!app_url) return std::unexpected(app_url.error());
  auto version = SemVer::parse("6.4.9");
  if (!version) return std::unexpected(version.error());

  AppSettings s;
  s.product_name = "Quizora";
  s.version = "6.4.9";
  s.identifier = "com.quizora.quizora";

  WindowRecord main;
  main.label = "main";
  main.url = WindowUrl{WindowUrl::Kind::External, *app_url, {}};
  main.width = 1280;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  main.title = "Quizora";
  main.background_color = Rgba{79, 70, 229, 255};
  s.app.windows.push_back(std::move(main));

  s.build.frontend_location = *app_url;
  s.build.development_address = *app_url;
  s.bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                   "icons/icon.icns", "icons/icon.ico"};
  s.plugins["deep-link"] = {{"desktop", {{"schemes", {"quizora"}}}}};
  s.package = {"Quizora", *version, "Corvantis", "Quizora desktop app", "app"};
  s.default_window_icon = default_window_icon();
  // The grants are resolved from the same address text the main window opens, so the page and the
  // remote pattern stay in step.
  auto capabilities = shipped_capability_data(app_url_text());
  if (!capabilities) return std::unexpected(capabilities.error());
  s.capabilities = *capabilities;
  return s;
}

}  // namespace quizora::settings
