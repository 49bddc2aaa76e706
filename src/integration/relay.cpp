/*
 * Hands a command line and working directory to the copy owning the relay name, in one blocking
 * call on a private connection. The names are checked before a connection is opened, and the
 * connection is closed whether the call succeeds or fails. A connection from `connect_session_bus`
 * belongs to the caller, who ends it with `close_connection`.
 */
#include "integration/relay.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "integration/bus.h"

namespace quizora::integration {

GDBusConnection* connect_session_bus() {
  std::string address = session_bus_address();
  if (!g_dbus_is_address(address.c_str())) return nullptr;
  // The message-bus flag makes GIO say Hello to the bus, which must come before other messages.
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

void close_connection(GDBusConnection* connection) {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

std::optional<std::string> working_directory() {
  std::vector<char> buffer(PATH_MAX);
  while (!getcwd(buffer.data(), buffer.size())) {
    // Only ERANGE means the buffer was too small. Doubling from 4096 bytes, the last try has 2
    // MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

bool relay_command_line(std::string_view identifier, const std::vector<std::string>& args) {
  RelayNames names = relay_names(identifier);
  if (!g_dbus_is_name(names.bus_name.c_str()) || g_dbus_is_unique_name(names.bus_name.c_str()) ||
      !g_variant_is_object_path(names.object_path.c_str())) {
    return false;
  }
  GDBusConnection* connection = connect_session_bus();
  if (!connection) return false;
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
  // The builder copies each string, so the temporary may end with the statement.
  for (const auto& arg : args) g_variant_builder_add(&argv, "s", valid_utf8(arg).c_str());
  std::string cwd = forwarded_cwd(working_directory());
  // Nothing starts on demand under the name: without an owner the bus answers at once.
  GVariant* result = g_dbus_connection_call_sync(
      connection, names.bus_name.c_str(), names.object_path.c_str(),
      std::string(kRelayInterface).c_str(), std::string(kRelayMethod).c_str(),
      g_variant_new("(@as@s)", g_variant_builder_end(&argv), g_variant_new_string(cwd.c_str())),
      G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, kRelayCallTimeoutMs, nullptr,
      nullptr);
  // The call checks the reply's type, so non-null alone means success.
  if (result) g_variant_unref(result);
  close_connection(connection);
  return result != nullptr;
}

}  // namespace quizora::integration
