/*
 * Turns an identifier, environment values and a working directory into the strings and numbers the
 * relay puts on the bus or hands to the window system. The rules sit in functions that depend only
 * on their arguments, and thin wrappers feed two of them from the environment. Nothing keeps state
 * between calls, and unusable input becomes an empty string or 0 rather than an error.
 */
#include "integration/bus.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/gobject.h"

namespace quizora::integration {

RelayNames relay_names(std::string_view identifier) {
  RelayNames names;
  names.bus_name = std::string(identifier) + ".SingleInstance";
  names.object_path = names.bus_name;
  for (char& c : names.object_path) {
    if (c == '.') c = '/';
  }
  // Object path elements may not hold a hyphen, though bus names may, so only the path changes:
  // "org.demo.my-app" gives "/org/demo/my_app/SingleInstance".
  for (char& c : names.object_path) {
    if (c == '-') c = '_';
  }
  if (!names.object_path.starts_with('/')) {
    // Appended, not inserted at the front: GCC 12 warns falsely (-Wrestrict) on the insertion.
    names.object_path = std::string("/").append(names.object_path);
  }
  return names;
}

std::string escape_address_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up still give a shift result of 0 to 15 as index into kHex:
  // 0xC3 becomes "%c3".
  for (unsigned char c : value) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string session_bus_address(const char* env_address, const char* runtime_dir, uid_t uid) {
  // Already a complete address, so it is not escaped again.
  if (env_address) return env_address;
  std::string dir = runtime_dir ? std::string(runtime_dir) : "/run/user/" + std::to_string(uid);
  return "unix:path=" + escape_address_value(dir + "/bus");
}

std::string session_bus_address() {
  return session_bus_address(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                             std::getenv("XDG_RUNTIME_DIR"), geteuid());
}

std::string forwarded_cwd(const std::optional<std::string>& cwd) {
  if (!cwd) return "";
  // With an explicit length, an embedded NUL also fails the validation.
  if (!g_utf8_validate(cwd->data(), static_cast<gssize>(cwd->size()), nullptr)) return "";
  return *cwd;
}

namespace {

std::string usable_id(const char* value) {
  if (!value || !*value || !g_utf8_validate(value, -1, nullptr)) return "";
  return value;
}

}  // namespace

StartupIds startup_ids(const char* activation_token, const char* desktop_startup_id) {
  return {usable_id(activation_token), usable_id(desktop_startup_id)};
}

StartupIds startup_ids_from_environment() {
  return startup_ids(std::getenv("XDG_ACTIVATION_TOKEN"), std::getenv("DESKTOP_STARTUP_ID"));
}

std::string_view startup_id_for(WindowSystem system, const StartupIds& ids) {
  switch (system) {
    case WindowSystem::X11:
      return ids.desktop_startup_id;
    case WindowSystem::Wayland:
      return ids.activation_token.empty() ? ids.desktop_startup_id : ids.activation_token;
    case WindowSystem::Other:
      break;
  }
  return {};
}

std::uint32_t startup_id_timestamp(std::string_view id) {
  std::size_t at = id.rfind("_TIME");
  if (at == std::string_view::npos) return 0;
  std::string_view digits = id.substr(at + 5);
  // Ten digits hold any 32-bit number and cannot overflow the 64-bit sum; 4294967296 passes here
  // but is turned into 0 at the end.
  if (digits.empty() || digits.size() > 10) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value > UINT32_MAX ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace quizora::integration
