// Start-up rules, the settings record and what a window says of a page that did not load,
// without a display.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "settings/settings.h"
#include "shell/labels.h"
#include "shell/launch.h"
#include "shell/load_failure.h"
#include "shell/theme.h"

namespace quizora {
namespace {

using testing::ScopedEnv;

// The alphabet is ASCII only: "ü" is a letter but is refused. The empty string is accepted, so the
// rule is about which characters appear, not about length.
TEST(Labels, AcceptOnlyTheLabelAlphabet) {
  for (const char* good : {"main", "Main-2", "a/b:c_d", "", "0"}) {
    EXPECT_TRUE(shell::is_valid_label(good)) << good;
  }
  for (const char* bad : {"main window", "main.1", "ü", "a\nb", "a*", "tab\t"}) {
    auto result = shell::validate_label(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().message,
              "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  EXPECT_EQ(shell::window_exists_error("main"), "a window with label `main` already exists");
  EXPECT_EQ(shell::webview_exists_error("main"), "a webview with label `main` already exists");
}

TEST(Launch, DmabufDefaultOnlyWhenTheVariableIsAbsent) {
  struct Case {
    const char* before;
    // A null `before` starts the case with the variable absent. The empty string counts as
    // present, so it must come back unchanged rather than become "1".
    const char* after;
  } cases[] = {{nullptr, "1"}, {"0", "0"}, {"", ""}, {"1", "1"}};
  for (const auto& c : cases) {
    // The call under test writes to the process environment, and the first case leaves "1" there.
    // Each round therefore sets its own starting value before the call.
    ScopedEnv env(shell::kDmabufVariable, c.before);
    ASSERT_TRUE(shell::apply_dmabuf_default());
    const char* now = std::getenv(shell::kDmabufVariable);
    ASSERT_NE(now, nullptr);
    EXPECT_STREQ(now, c.after);
  }
}

// The second argument is the temporary directory, and null stands for /tmp. The path must continue
// with `.mount_` right below that directory, so "/tmp/mount_x" fails for want of the dot. Naming
// /var/tmp replaces /tmp instead of adding to it, as the last case shows.
TEST(Launch, AppImageTestUsesTheTemporaryDirectory) {
  EXPECT_TRUE(shell::is_appimage_path("/tmp/.mount_QuizoXYZ/usr/bin/quizora", nullptr));
  EXPECT_FALSE(shell::is_appimage_path("/usr/bin/quizora", nullptr));
  EXPECT_FALSE(shell::is_appimage_path("/tmp/mount_x/quizora", nullptr));
  EXPECT_TRUE(shell::is_appimage_path("/var/tmp/.mount_a/quizora", "/var/tmp"));
  EXPECT_FALSE(shell::is_appimage_path("/tmp/.mount_a/quizora", "/var/tmp"));
}

TEST(Launch, AppImageVariablesAreKeptEvenWhenTheTestFails) {
  ScopedEnv image("APPIMAGE", "/home/u/Quizora.AppImage");
  ScopedEnv dir("APPDIR", nullptr);
  // argv holds pointers to writable characters, so the name needs an array of its own; a string
  // literal would not convert. The count of 1 passed below leaves out the closing null.
  char arg0[] = "quizora";
  char* argv[] = {arg0, nullptr};
  auto env = shell::LaunchEnvironment::read(1, argv);
  EXPECT_EQ(env.args, std::vector<std::string>{"quizora"});
  EXPECT_EQ(env.appimage, "/home/u/Quizora.AppImage");
  EXPECT_FALSE(env.appdir);
  EXPECT_FALSE(env.runs_from_appimage);  // the test binary is not in an AppImage mount
}

TEST(Launch, BrowsingDataDirectory) {
  const std::string id = "com.quizora.quizora";
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(shell::browsing_data_directory(std::nullopt, id), "/data/home/" + id);
    // A directory given by the caller wins over XDG_DATA_HOME and is used as it stands, without
    // the identifier appended.
    EXPECT_EQ(shell::browsing_data_directory("/elsewhere", id), "/elsewhere");
  }
  {
    // The XDG rules make a relative path invalid, so the lookup falls through to HOME and adds
    // .local/share itself.
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(shell::browsing_data_directory(std::nullopt, id), "/home/u/.local/share/" + id);
  }
}

TEST(Settings, ShippedValues) {
  auto built = settings::build_app_settings();
  // This must be an ASSERT: the next line dereferences the result, which holds no settings after a
  // failure.
  ASSERT_TRUE(built) << built.error().message;
  const auto& s = *built;
  EXPECT_EQ(s.product_name, "Quizora");
  EXPECT_EQ(s.version, "6.4.9");
  EXPECT_EQ(s.identifier, "com.quizora.quizora");
  EXPECT_FALSE(s.executable_name);
  EXPECT_FALSE(s.app.gtk_application_id);
  EXPECT_FALSE(s.app.global_api_object);
  EXPECT_FALSE(s.app.security.freeze_object_prototype);
  EXPECT_EQ(s.app.security.pattern, "brownfield");
  EXPECT_TRUE(s.local_files.empty());

  ASSERT_EQ(s.app.windows.size(), 1u);
  const auto& w = s.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.title, "Quizora");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.drag_drop_enabled);
  // has_value() asks whether devtools was set at all, so an explicit false would fail here just as
  // true would.
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.devtools.has_value());
  ASSERT_TRUE(w.background_color);
  // Comparing arrays checks the four channels at once. The outer parentheses keep the macro from
  // splitting its arguments at the commas inside the braces.
  EXPECT_EQ((std::array{w.background_color->r, w.background_color->g, w.background_color->b,
                        w.background_color->a}),
            (std::array<std::uint8_t, 4>{79, 70, 229, 255}));

  // The address fields are parsed URLs: https, path "/".
  EXPECT_EQ(w.url.kind, settings::WindowUrl::Kind::External);
  EXPECT_EQ(w.url.url.scheme, "https");
  EXPECT_EQ(w.url.url.pathname(), "/");
  // Parsing and writing out again must give the same text, so the address has to be stored in its
  // normalised form, with the "/" path included.
  EXPECT_EQ(w.url.url.href(), settings::app_url_text());
  ASSERT_TRUE(s.build.frontend_location);
  EXPECT_EQ(s.build.frontend_location->href(), settings::app_url_text());

  EXPECT_EQ(s.package.name, "Quizora");
  EXPECT_EQ(s.package.version.to_string(), "6.4.9");
  EXPECT_EQ(s.package.authors, "Corvantis");
  EXPECT_EQ(s.package.description, "Quizora desktop app");
  EXPECT_EQ(s.package.module_name, "app");
  EXPECT_EQ(s.bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                     "icons/128x128@2x.png", "icons/icon.icns",
                                                     "icons/icon.ico"}));

  // Only the deep-link service has settings of its own.
  EXPECT_EQ(s.plugins.size(), 1u);
  // dump() writes compact JSON, so this compares the whole configuration: an extra member or
  // scheme would fail. A service without settings reads as JSON null, not as an error.
  EXPECT_EQ(s.plugin_config("deep-link").dump(), R"({"desktop":{"schemes":["quizora"]}})");
  EXPECT_TRUE(s.plugin_config("opener").is_null());

  EXPECT_EQ(s.default_window_icon.width, 32u);
  EXPECT_EQ(s.default_window_icon.height, 32u);
  // Four bytes a pixel: 32 * 32 * 4 = 4096. A change of icon size has to change all three numbers
  // together.
  EXPECT_EQ(s.default_window_icon.rgba.size(), 4096u);
}

TEST(Settings, SemanticVersions) {
  auto v = settings::SemVer::parse("1.22.333-beta.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre_release, "beta.1");
  EXPECT_EQ(v->build_metadata, "build.5");
  EXPECT_EQ(v->to_string(), "1.22.333-beta.1+build.5");
  // Exactly three numeric parts are needed, without leading zeros or a sign, and a "-" or "+" must
  // be followed by something.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3"}) {
    EXPECT_FALSE(settings::SemVer::parse(bad)) << bad;
  }
}

// The portal's reply as it comes off the bus: serialised, so each child read from it is a new
// instance (a reader that drops its reference before it reads the number reads freed memory).
TEST(Theme, ReadsThePortalColourSchemeThroughItsVariants) {
  // Takes over the floating reference of `built` and returns a value the caller must unref. The
  // type string belongs to `sunk`, so `sunk` may be released only after the new value has been
  // made from it.
  auto wire = [](GVariant* built) {
    GVariant* sunk = g_variant_ref_sink(built);
    GBytes* bytes = g_variant_get_data_as_bytes(sunk);
    GVariant* read = g_variant_new_from_bytes(g_variant_get_type(sunk), bytes, FALSE);
    g_bytes_unref(bytes);
    g_variant_unref(sunk);
    return g_variant_ref_sink(read);
  };
  struct Case {
    GVariant* value;
    std::optional<bool> dark;
  };
  // The number is found under two, one or no variant wrappers. Only 1 means dark; 0 and 2 both
  // give false. A string, or a signed 1, has the wrong type and gives no answer instead of light.
  const Case cases[] = {
      {g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(1))), true},
      {g_variant_new_variant(g_variant_new_uint32(2)), false},
      {g_variant_new_uint32(0), false},
      {g_variant_new_variant(g_variant_new_string("dark")), std::nullopt},
      {g_variant_new_int32(1), std::nullopt},
  };
  for (const Case& c : cases) {
    GVariant* value = wire(c.value);
    EXPECT_EQ(shell::dark_from_portal_value(value), c.dark) << g_variant_print(value, TRUE);
    g_variant_unref(value);
  }
  EXPECT_EQ(shell::dark_from_portal_value(nullptr), std::nullopt);
}

// What a failed load is, as the GIO, TLS and engine errors that end it say it.
TEST(LoadFailure, ClassifiesLoadErrors) {
  using shell::LoadFailure;
  struct Case {
    const char* domain;
    int code;
    std::optional<LoadFailure> failure;
  };
  // Codes repeat between domains, so a code means something only together with its domain name.
  // Failed name lookups and unreachable networks or hosts count as Offline; a refused, closed or
  // timed-out connection counts as Unreachable.
  const Case cases[] = {
      {"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::Offline},
      {"g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadFailure::Offline},
      {"g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailure::Offline},
      {"g-io-error-quark", G_IO_ERROR_HOST_UNREACHABLE, LoadFailure::Offline},
      {"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::Unreachable},
      {"g-io-error-quark", G_IO_ERROR_CONNECTION_CLOSED, LoadFailure::Unreachable},
      {"g-io-error-quark", G_IO_ERROR_TIMED_OUT, LoadFailure::Unreachable},
      {"g-io-error-quark", G_IO_ERROR_BROKEN_PIPE, LoadFailure::Unreachable},
      {"g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::Insecure},
      {"g-tls-error-quark", G_TLS_ERROR_HANDSHAKE, LoadFailure::Insecure},
      // A server that closes the connection before the handshake is going down, not insecure.
      {"g-tls-error-quark", G_TLS_ERROR_NOT_TLS, LoadFailure::Unreachable},
      {"g-tls-error-quark", G_TLS_ERROR_EOF, LoadFailure::Unreachable},
      {"WebKitNetworkError", 300, LoadFailure::Unreachable},  // transport
      {"WebKitNetworkError", 399, LoadFailure::Unreachable},  // failed
      {"soup-session-error-quark", 2, LoadFailure::Unreachable},
      // A load replaced by another, stopped, or turned into a download: nothing to show.
      {"g-io-error-quark", G_IO_ERROR_CANCELLED, std::nullopt},
      {"WebKitNetworkError", 302, std::nullopt},  // cancelled
      {"WebKitPolicyError", 102, std::nullopt},   // interrupted by a policy change
      {"WebKitPolicyError", 100, std::nullopt},   // cannot show the type
      {"WebKitDownloadError", 400, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::classify_load_error(c.domain, c.code), c.failure) << c.domain << " " << c.code;
  }
  EXPECT_EQ(shell::failure_sentence(LoadFailure::Insecure, "Quizora"),
            "Quizora did not open because the connection to it is not secure.");
}

TEST(LoadFailure, RetriesWaitLongerUpToAMinute) {
  std::vector<long> delays;
  for (unsigned failures = 1; failures <= 8; ++failures) {
    delays.push_back(long(shell::retry_delay(failures).count()));
  }
  // The delay is 3 seconds doubled for each further failure: the fifth gives 3 * 16 = 48, and the
  // sixth would give 96 but is held at 60.
  EXPECT_EQ(delays, (std::vector<long>{3, 6, 12, 24, 48, 60, 60, 60}));
  // Doubling 999 times would overflow an integer, so a long outage must still land on the cap and
  // not on a wrapped or zero delay.
  EXPECT_EQ(shell::retry_delay(1000).count(), 60);
}

// WCAG's contrast ratio of two sRGB colours.
double contrast(shell::Rgb a, shell::Rgb b) {
  // Each channel is scaled to 0..1 and made linear before weighting. The weights add up to 1, so
  // black gives 0 and white gives 1.
  auto luminance = [](shell::Rgb c) {
    auto channel = [](std::uint8_t v) {
      double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  };
  double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. The result runs
  // from 1 for equal colours to 1.05 / 0.05 = 21 for black on white.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(LoadFailure, ColoursMeetTheContrastOfWcagAa) {
  const shell::FailurePalette& p = shell::kFailurePalette;
  // Level AA asks 4.5 for normal text and 3 for the parts of a control. The button label is
  // checked against the hover and pressed colours too, so changing any one of them can break this.
  EXPECT_GE(contrast(p.text, p.background), 4.5);
  for (shell::Rgb button : {p.button, p.button_hover, p.button_pressed}) {
    EXPECT_GE(contrast(p.button_text, button), 4.5);
  }
  // The button, and the focus ring drawn in its colour, stand out from the background.
  EXPECT_GE(contrast(p.button, p.background), 3.0);
  // The name passed in becomes the #view selector. The colour is the window background from the
  // settings test, 79, 70, 229, in upper-case hex.
  std::string css = shell::failure_css("view", p);
  EXPECT_NE(css.find("#view { background-color: #4F46E5; }"), std::string::npos) << css;
}

}  // namespace
}  // namespace quizora
