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
  for (char& c : names.object_path) {
    if (c == '-') c = '_';
  }
  if (!names.object_path.starts_with('/')) names.object_path.insert(0, "/");
  return names;
}

std::string escape_address_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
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
  if (env_address) return env_address;
  std::string dir = runtime_dir ? std::string(runtime_dir) : "/run/user/" + std::to_string(uid);
  return "unix:path=" + escape_address_value(dir + "/bus");
}

std::string session_bus_address() {
  return session_bus_address(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                             std::getenv("XDG_RUNTIME_DIR"), geteuid());
}

std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  return platform::adopt_g(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))).get();
}

std::string forwarded_cwd(const std::optional<std::string>& cwd) {
  if (!cwd) return "";
  if (!g_utf8_validate(cwd->data(), static_cast<gssize>(cwd->size()), nullptr)) return "";
  return *cwd;
}

}  // namespace quizora::integration
