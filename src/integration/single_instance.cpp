// The single-instance relay: the first copy owns a well-known name on the session bus and
// serves "ExecuteCallback"; a later copy hands its command line over and exits.

#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "integration/bus.h"
#include "integration/relay.h"
#include "integration/services.h"
#include "shell/launch.h"

namespace quizora::integration {
namespace {

constexpr char kIntrospection[] =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg name='argv' type='as' direction='in'/>"
    "      <arg name='cwd' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// RequestName flags: DO_NOT_QUEUE alone.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;
constexpr guint32 kAlreadyOwner = 4;

class SingleInstance : public shell::Service {
 public:
  explicit SingleInstance(RelayCallback callback) : callback_(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  Result<void> initialise(shell::ShellHandle handle, const nlohmann::json&) override {
    handle_ = handle;
    names_ = relay_names(handle.settings().identifier);
    if (!g_dbus_is_name(names_.bus_name.c_str()) ||
        g_dbus_is_unique_name(names_.bus_name.c_str())) {
      return fail("invalid bus name `" + names_.bus_name + "`");
    }
    if (!g_variant_is_object_path(names_.object_path.c_str())) {
      return fail("invalid object path `" + names_.object_path + "`");
    }

    GDBusConnection* connection = connect_session_bus();
    if (!connection) return {};  // no usable bus: unguarded, silently

    context_ = g_main_context_new();
    // Registered while the relay's context is the thread default, so that calls are dispatched
    // on the relay thread.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &SingleInstance::on_method_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection, names_.object_path.c_str(),
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);

    guint32 reply = 0;
    if (registration_ != 0) {
      GVariant* result = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", names_.bus_name.c_str(), kDoNotQueue),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (result) {
        g_variant_get(result, "(u)", &reply);
        g_variant_unref(result);
      }
    }

    if (reply == kPrimaryOwner || reply == kAlreadyOwner) {
      connection_ = connection;
      loop_ = g_main_loop_new(context_, FALSE);
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "relay bus");
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
      });
      return {};
    }

    if (registration_ != 0) g_dbus_connection_unregister_object(connection, registration_);
    registration_ = 0;
    close_connection(connection);
    g_main_context_unref(context_);
    context_ = nullptr;
    if (reply == kExists) relay_and_exit();
    return {};  // any other outcome: unguarded, silently
  }

  void loop_event(shell::LoopEvent event) override {
    if (event != shell::LoopEvent::Exit || !connection_) return;
    if (g_dbus_is_name(names_.bus_name.c_str()) &&
        !g_dbus_is_unique_name(names_.bus_name.c_str())) {
      GVariant* result = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", names_.bus_name.c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (result) g_variant_unref(result);
    }
    g_dbus_connection_unregister_object(connection_, registration_);
    g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    close_connection(connection_);
    connection_ = nullptr;
  }

 private:
  // The second copy: forwards its command line and working directory, then ends with status 0
  // whatever the outcome.
  [[noreturn]] void relay_and_exit() {
    relay_command_line(handle_.settings().identifier, handle_.launch().args);
    std::fflush(nullptr);
    std::exit(0);
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    // The bus library has checked the member and the body's signature against the interface.
    if (g_strcmp0(method, "ExecuteCallback") == 0) {
      GVariantIter* iter = nullptr;
      const gchar* cwd = nullptr;
      g_variant_get(parameters, "(as&s)", &iter, &cwd);
      std::vector<std::string> argv;
      const gchar* arg = nullptr;
      while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
      g_variant_iter_free(iter);
      try {
        if (self->callback_) self->callback_(self->handle_, std::move(argv), cwd ? cwd : "");
      } catch (...) {
        // The caller still gets its answer.
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  RelayCallback callback_;
  shell::ShellHandle handle_;
  RelayNames names_;
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<shell::Service> single_instance_service(RelayCallback callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace quizora::integration
