/*
 * Hands a command line over the session bus to the process that owns the name derived from an
 * identifier, and reports whether it was accepted. relay_command_line checks the names, opens a
 * private connection, sends the startup ids ahead if there are some, and then blocks on a call
 * carrying the arguments and working directory. Connecting is bounded by a helper thread that
 * cancels it. platform_data_variant and startup_ids_from_platform_data are the writing and reading
 * sides of the same dictionary.
 */
#include "integration/relay.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "integration/bus.h"
#include "platform/utf8.h"

namespace quizora::integration {
namespace {

// Cancels `cancellable` from a thread of its own once `timeout` has passed, unless it is
// destroyed first: a bound for a blocking call that has none of its own.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancellable, std::chrono::milliseconds timeout)
      : thread_([this, cancellable, timeout] {
          std::unique_lock lock(lock_);
          // The predicate is checked before waiting, so a destructor that got there first is not
          // missed.
          if (!wake_.wait_for(lock, timeout, [this] { return done_; })) {
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace

platform::GRef<GDBusConnection> connect_session_bus() {
  std::string address = session_bus_address();
  if (!g_dbus_is_address(address.c_str())) return nullptr;
  auto cancellable = platform::GRef<GCancellable>::adopt(g_cancellable_new());
  // Declared after the cancellable, so the thread is joined before the cancellable's reference is
  // dropped.
  CancelAfter bound(cancellable.get(), kConnectTimeout);
  // A connection of its own, not the one g_bus_get shares, so close_connection can close it
  // without disturbing other users. A failure or a cancel gives null.
  return platform::GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(), nullptr));
}

void close_connection(platform::GRef<GDBusConnection> connection) {
  if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

std::optional<std::string> working_directory() {
  std::vector<char> buffer(PATH_MAX);
  while (!getcwd(buffer.data(), buffer.size())) {
    // The size is tested before doubling: from a PATH_MAX of 4096 the buffer grows to 1048576,
    // which is not over the limit, and once more to 2097152, where a further ERANGE gives up.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

GVariant* platform_data_variant(const StartupIds& ids) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : {std::pair{kActivationTokenKey, &ids.activation_token},
                                   std::pair{kDesktopStartupIdKey, &ids.desktop_startup_id}}) {
    // Left out when empty; the reader turns a missing key back into an empty string.
    if (value->empty()) continue;
    g_variant_builder_add(&data, "{sv}", std::string(key).c_str(),
                          g_variant_new_string(platform::valid_utf8(*value).c_str()));
  }
  return g_variant_builder_end(&data);
}

StartupIds startup_ids_from_platform_data(GVariant* platform_data) {
  StartupIds ids;
  if (!platform_data || !g_variant_is_of_type(platform_data, G_VARIANT_TYPE_VARDICT)) return ids;
  auto string_of = [platform_data](std::string_view key) -> std::string {
    const gchar* value = nullptr;
    // "&s" borrows the text from the variant, and the return copies it. A missing key or a value
    // that is not a string gives an empty one.
    if (!g_variant_lookup(platform_data, std::string(key).c_str(), "&s", &value)) return "";
    return value;
  };
  ids.activation_token = string_of(kActivationTokenKey);
  ids.desktop_startup_id = string_of(kDesktopStartupIdKey);
  return ids;
}

bool relay_command_line(std::string_view identifier, const std::vector<std::string>& args,
                        const StartupIds& ids) {
  RelayNames names = relay_names(identifier);
  // g_dbus_is_name also accepts unique names such as ":1.5", so these are refused separately; only
  // a well-known name goes on to the bus.
  if (!g_dbus_is_name(names.bus_name.c_str()) || g_dbus_is_unique_name(names.bus_name.c_str()) ||
      !g_variant_is_object_path(names.object_path.c_str())) {
    return false;
  }
  auto connection = connect_session_bus();
  if (!connection) return false;
  // Started after the last early return, since a builder left unfinished would leak.
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
  for (const auto& arg : args) g_variant_builder_add(&argv, "s", platform::valid_utf8(arg).c_str());
  std::string cwd = forwarded_cwd(working_directory());
  if (!ids.empty()) {
    // Sent ahead on the same connection, so the bus delivers it first; an error reply (a copy
    // that does not serve it) is dropped unread.
    auto message = platform::GRef<GDBusMessage>::adopt(g_dbus_message_new_method_call(
        names.bus_name.c_str(), names.object_path.c_str(),
        std::string(kActivationInterface).c_str(), std::string(kActivationMethod).c_str()));
    g_dbus_message_set_body(message.get(), g_variant_new("(@a{sv})", platform_data_variant(ids)));
    g_dbus_message_set_flags(message.get(),
                             static_cast<GDBusMessageFlags>(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                                            G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
    (void)g_dbus_connection_send_message(connection.get(), message.get(),
                                         G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  }
  // Nothing starts on demand under the name: without an owner the bus answers at once.
  auto result = platform::GRef<GVariant>::adopt(g_dbus_connection_call_sync(
      connection.get(), names.bus_name.c_str(), names.object_path.c_str(),
      std::string(kRelayInterface).c_str(), std::string(kRelayMethod).c_str(),
      g_variant_new("(@as@s)", g_variant_builder_end(&argv), g_variant_new_string(cwd.c_str())),
      G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, kRelayCallTimeoutMs, nullptr, nullptr));
  close_connection(std::move(connection));
  // No owner, a timeout, an error reply or a reply other than the empty tuple leaves this null, so
  // true means the other process answered the call.
  return static_cast<bool>(result);
}

}  // namespace quizora::integration
