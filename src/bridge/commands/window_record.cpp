/*
 * Turns the JSON options a page sends into a window record, or into one error text that names the
 * offending key. A Reader wraps the options object, and each call copies one key into a record
 * field when the key is present and well formed. Failures don't stop the reading: the Reader keeps
 * the first one, and it is checked once after the last key. Missing keys leave the field's default
 * in place, and unknown keys are ignored because nothing walks over the object.
 */
#include "bridge/commands/window_record.h"

#include <cstdio>

namespace quizora::bridge::commands {
namespace {

using nlohmann::json;

// Describes a value for an error text, such as `string "blue"` or `number 7`. JSON null gets no
// kind, since its dump already says `null`.
std::string shown(const json& value) {
  std::string kind = value.is_string()    ? "string "
                     : value.is_boolean() ? "boolean "
                     : value.is_number()  ? "number "
                     : value.is_array()   ? "array "
                     : value.is_object()  ? "object "
                                          : "";
  std::string text = value.dump();
  // 37 bytes plus the three dots keep the value part at 40 at most, so a huge argument can't flood
  // the message.
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return kind + text;
}

// Reads the keys of one object, remembering the first failure.
class Reader {
 public:
  // Only a reference is kept, so the object must outlive the Reader.
  explicit Reader(const json& object) : object_(object) {}

  void boolean(const char* key, bool& out) {
    // A key holding JSON null is found and then refused here, unlike in the overloads for optional
    // fields, where null counts as absent.
    if (const json* v = find(key)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        wrong(key, *v, "a boolean");
      }
    }
  }
  void number(const char* key, double& out) {
    if (const json* v = find(key)) {
      if (v->is_number()) {
        out = v->get<double>();
      } else {
        wrong(key, *v, "a number");
      }
    }
  }
  // Which overload runs depends on the record field's type. This one passes through the plain one
  // for the type check; after a wrong type it stores 0, which does no harm because the recorded
  // error makes the whole record be dropped.
  void number(const char* key, std::optional<double>& out) {
    if (const json* v = find(key); v && !v->is_null()) {
      double value = 0;
      number(key, value);
      out = value;
    }
  }
  void text(const char* key, std::string& out) {
    if (const json* v = find(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        wrong(key, *v, "a string");
      }
    }
  }
  void text(const char* key, std::optional<std::string>& out) {
    if (const json* v = find(key); v && !v->is_null()) {
      std::string value;
      text(key, value);
      out = value;
    }
  }
  void optional_boolean(const char* key, std::optional<bool>& out) {
    if (const json* v = find(key); v && !v->is_null()) {
      bool value = false;
      boolean(key, value);
      out = value;
    }
  }
  // E is deduced from `out` alone, which lets callers write the name table as a bare braced list.
  template <class E>
  void choice(const char* key, std::optional<E>& out,
              std::initializer_list<std::pair<const char*, E>> names) {
    if (const json* v = find(key); v && !v->is_null()) {
      if (v->is_string()) {
        for (const auto& [name, e] : names) {
          // The match is exact, including case: "Dark" is refused when the table holds "dark".
          if (v->get<std::string>() == name) {
            out = e;
            return;
          }
        }
      }
      // Reached for non-strings and unknown names alike. For "blue" as the theme the text reads:
      // invalid type: string "blue", expected one of "light" or "dark" for key `theme`.
      std::string expected;
      for (const auto& [name, e] : names)
        expected += std::string(expected.empty() ? "" : " or ") + "\"" + name + "\"";
      wrong(key, *v, "one of " + expected);
    }
  }
  void colour(const char* key, std::optional<settings::Rgba>& out) {
    const json* v = find(key);
    if (!v || v->is_null()) return;
    if (auto rgba = parse_colour(*v)) {
      out = *rgba;
    } else {
      wrong(key, *v, "an array of 3 or 4 bytes or a \"#RRGGBB[AA]\" string");
    }
  }
  // A null pointer means the key is missing; a key set to JSON null gives a pointer to that null,
  // and callers decide what it means. The pointer refers into the wrapped object.
  const json* find(const char* key) {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  void wrong(const char* key, const json& value, const std::string& expected) {
    // Later failures are discarded, so the order of the read calls decides which bad key gets
    // reported.
    if (!error_) {
      error_ =
          "invalid type: " + shown(value) + ", expected " + expected + " for key `" + key + "`";
    }
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  static std::optional<settings::Rgba> parse_colour(const json& v) {
    if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
      // Alpha starts at 255, so a colour of three bytes is opaque.
      std::uint8_t bytes[4] = {0, 0, 0, 255};
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto byte = whole_number(v[i]);
        if (!byte || *byte > 255) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(*byte);
      }
      return settings::Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
    }
    if (!v.is_string()) return std::nullopt;
    std::string s = v.get<std::string>();
    // The leading # is optional: "#FF8000" and "ff8000" both give 255, 128, 0.
    if (s.starts_with('#')) s.erase(0, 1);
    // An even length of 6 or 8 ensures that the loop below takes full pairs and fills at most four
    // bytes.
    if (s.size() != 6 && s.size() != 8) return std::nullopt;
    std::uint8_t bytes[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < s.size(); i += 2) {
      unsigned value = 0;
      for (char c : s.substr(i, 2)) {
        int digit = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        if (digit < 0) return std::nullopt;
        // Two hex digits reach 15 * 16 + 15 = 255 at most, so the narrowing below loses nothing.
        value = value * 16 + unsigned(digit);
      }
      bytes[i / 2] = static_cast<std::uint8_t>(value);
    }
    return settings::Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
  }

  const json& object_;
  std::optional<std::string> error_;
};

}  // namespace

// Accepts integers from zero up and refuses negatives and floating-point numbers, even 255.0. The
// JSON library stores signed and unsigned integers as separate kinds, so a non-negative value held
// as signed needs the second test.
std::optional<std::uint64_t> whole_number(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return std::uint64_t(value.get<std::int64_t>());
  }
  return std::nullopt;
}

Result<settings::WindowRecord> window_record_from_json(const json& options) {
  if (!options.is_object()) {
    return fail("invalid type: " + shown(options) + ", expected a window record object");
  }
  settings::WindowRecord r;
  // A window made by a page shows nothing until it is pointed somewhere.
  r.url = settings::WindowUrl{
      settings::WindowUrl::Kind::External, *platform::Url::parse("about:blank"), {}};
  Reader read(options);
  read.text("label", r.label);
  read.boolean("create", r.create);
  // Three outcomes for a string: http, https, about and data addresses are External, other schemes
  // that parse are CustomProtocol, and text that doesn't parse as a URL is taken as a path within
  // the app. Null is an error here, not an absent key.
  if (const json* url = read.find("url")) {
    if (!url->is_string()) {
      read.wrong("url", *url, "a string");
    } else if (auto parsed = platform::Url::parse(url->get<std::string>())) {
      bool web = parsed->scheme == "http" || parsed->scheme == "https" ||
                 parsed->scheme == "about" || parsed->scheme == "data";
      r.url = settings::WindowUrl{
          web ? settings::WindowUrl::Kind::External : settings::WindowUrl::Kind::CustomProtocol,
          *parsed,
          {}};
    } else {
      // Leading slashes are stripped so the stored path is relative: "/a/b.html" becomes
      // "a/b.html", and "/" becomes an empty path.
      std::string path = url->get<std::string>();
      while (path.starts_with('/')) path.erase(0, 1);
      r.url = settings::WindowUrl{settings::WindowUrl::Kind::App, {}, path};
    }
  }
  read.text("userAgent", r.user_agent);
  read.boolean("dragDropEnabled", r.drag_drop_enabled);
  read.boolean("center", r.center);
  read.number("x", r.x);
  read.number("y", r.y);
  read.number("width", r.width);
  read.number("height", r.height);
  read.number("minWidth", r.min_width);
  read.number("minHeight", r.min_height);
  read.number("maxWidth", r.max_width);
  read.number("maxHeight", r.max_height);
  read.boolean("resizable", r.resizable);
  read.boolean("maximizable", r.maximizable);
  read.boolean("minimizable", r.minimizable);
  read.boolean("closable", r.closable);
  read.text("title", r.title);
  read.boolean("fullscreen", r.fullscreen);
  read.boolean("focus", r.focus);
  read.boolean("focusable", r.focusable);
  read.boolean("transparent", r.transparent);
  read.boolean("maximized", r.maximized);
  read.boolean("visible", r.visible);
  read.boolean("decorations", r.decorations);
  read.boolean("alwaysOnBottom", r.always_on_bottom);
  read.boolean("alwaysOnTop", r.always_on_top);
  read.boolean("visibleOnAllWorkspaces", r.visible_on_all_workspaces);
  read.boolean("contentProtected", r.content_protected);
  read.boolean("skipTaskbar", r.skip_taskbar);
  read.text("windowClassname", r.window_classname);
  read.choice("theme", r.theme,
              {{"light", settings::Theme::Light}, {"dark", settings::Theme::Dark}});
  read.boolean("shadow", r.shadow);
  read.boolean("incognito", r.incognito);
  read.text("parent", r.parent);
  // Null counts as no proxy. A non-string and an unparsable string meet in the same error branch,
  // which replaces the parser's own text with "a URL".
  if (const json* proxy = read.find("proxyUrl"); proxy && !proxy->is_null()) {
    auto parsed =
        proxy->is_string() ? platform::Url::parse(proxy->get<std::string>()) : fail("not a string");
    if (parsed) {
      r.proxy_url = *parsed;
    } else {
      read.wrong("proxyUrl", *proxy, "a URL");
    }
  }
  read.boolean("zoomHotkeysEnabled", r.zoom_hotkeys_enabled);
  read.optional_boolean("devtools", r.devtools);
  read.colour("backgroundColor", r.background_color);
  read.boolean("javascriptDisabled", r.javascript_disabled);
  read.text("dataDirectory", r.data_directory);
  // This must stay after the last read, or a failure in a later key would go unnoticed and a
  // half-read record would be returned.
  if (read.error()) return fail(*read.error());
  // A type check can't catch this: -5 is a valid number but no size. Zero passes.
  if (r.width < 0 || r.height < 0) return fail("invalid value: a negative size, expected a size");
  return r;
}

}  // namespace quizora::bridge::commands
