// The single-instance relay: the first copy owns a well-known name on the session bus and
// serves "ExecuteCallback"; a later copy hands its command line over and exits, unless the copy
// it reached does not take it.

#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
    "  <interface name='com.quizora.SingleInstance.Activation'>"
    "    <method name='SetPlatformData'>"
    "      <arg name='platform_data' type='a{sv}' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// How many callers' platform data wait for their "ExecuteCallback" at most; the oldest goes
// first (a caller that never sent it).
constexpr std::size_t kPendingPlatformData = 16;

// RequestName flags: DO_NOT_QUEUE alone.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;
constexpr guint32 kAlreadyOwner = 4;
// How often a start claims the name while copies that hold it do not take its launch.
constexpr int kClaims = 2;

// The answer owed to one relayed call: an empty return once its launch has taken effect; an
// error reply otherwise, also when it is dropped unanswered, so that the caller carries the
// launch out itself. Either may be sent from any thread.
class Answer {
 public:
  explicit Answer(GDBusMethodInvocation* invocation) : invocation_(invocation) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    if (!invocation_) return;
    g_dbus_method_invocation_return_error_literal(invocation_, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                  "the running copy is closing");
  }
  void acknowledge() {
    g_dbus_method_invocation_return_value(std::exchange(invocation_, nullptr), nullptr);
  }

 private:
  GDBusMethodInvocation* invocation_;  // owned until answered
};

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  std::shared_ptr<Answer> answer;
  StartupIds ids;
};

platform::GRef<GVariant> call_bus_daemon(GDBusConnection* connection, const char* method,
                                         GVariant* args) {
  return platform::GRef<GVariant>::adopt(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kRelayCallTimeoutMs, nullptr, nullptr));
}

class SingleInstance : public shell::Service {
 public:
  SingleInstance(RelayCallback callback, StartupIds own_ids)
      : callback_(std::move(callback)), own_ids_(std::move(own_ids)) {}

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

    auto connection = connect_session_bus();
    if (!connection) return {};  // no usable bus: unguarded, silently

    context_ = platform::GRef<GMainContext>::adopt(g_main_context_new());
    // Registered while the relay's context is the thread default, so that calls are dispatched
    // on the relay thread.
    g_main_context_push_thread_default(context_.get());
    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
        g_dbus_node_info_new_for_xml(kIntrospection, nullptr), g_dbus_node_info_unref);
    static const GDBusInterfaceVTable vtable = {
        &SingleInstance::on_method_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection.get(), names_.object_path.c_str(),
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    static const GDBusInterfaceVTable activation_vtable = {
        &SingleInstance::on_platform_data, nullptr, nullptr, {}};
    if (registration_ != 0) {
      activation_registration_ = g_dbus_connection_register_object(
          connection.get(), names_.object_path.c_str(), node->interfaces[1], &activation_vtable,
          this, nullptr, nullptr);
    }
    g_main_context_pop_thread_default(context_.get());

    // While another copy holds the name, this start's launch goes to it. One that does not take
    // it has begun to exit (and let the name go first) or does not answer: the launch stays
    // this start's, which claims the name again, and in the end runs on without it.
    for (int claim = 1; registration_ != 0; ++claim) {
      guint32 reply = 0;
      if (auto result =
              call_bus_daemon(connection.get(), "RequestName",
                              g_variant_new("(su)", names_.bus_name.c_str(), kDoNotQueue))) {
        g_variant_get(result.get(), "(u)", &reply);
      }
      if (reply == kPrimaryOwner || reply == kAlreadyOwner) {
        serve(std::move(connection));
        return {};
      }
      if (reply != kExists) break;  // any other outcome: unguarded, silently
      if (relay_command_line(handle_.settings().identifier, handle_.launch().args, own_ids_)) {
        std::fflush(nullptr);
        std::exit(0);
      }
      if (claim == kClaims) break;
    }

    for (guint* id : {&registration_, &activation_registration_}) {
      if (*id != 0) g_dbus_connection_unregister_object(connection.get(), *id);
      *id = 0;
    }
    close_connection(std::move(connection));
    context_.reset();
    return {};
  }

  void loop_event(shell::LoopEvent event) override {
    if (!connection_) return;
    switch (event) {
      case shell::LoopEvent::Ready:
        // The windows and every service are up: the launches kept so far are carried out, in
        // order, on the relay thread, ahead of any that comes later.
        g_main_context_invoke(
            context_.get(),
            +[](gpointer data) -> gboolean {
              auto* self = static_cast<SingleInstance*>(data);
              for (Launch& launch : self->launches_.open()) self->carry_out(std::move(launch));
              return G_SOURCE_REMOVE;
            },
            this);
        break;
      case shell::LoopEvent::ExitRequested:
        begin_exit();
        break;
      case shell::LoopEvent::Exit:
        begin_exit();
        g_dbus_connection_unregister_object(connection_.get(), registration_);
        if (activation_registration_ != 0) {
          g_dbus_connection_unregister_object(connection_.get(), activation_registration_);
        }
        g_main_loop_quit(loop_.get());
        if (thread_.joinable()) thread_.join();
        close_connection(std::move(connection_));
        loop_.reset();
        context_.reset();
        break;
      default:
        break;
    }
  }

 private:
  void serve(platform::GRef<GDBusConnection> connection) {
    connection_ = std::move(connection);
    loop_ = platform::GRef<GMainLoop>::adopt(g_main_loop_new(context_.get(), FALSE));
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "relay bus");
      g_main_context_push_thread_default(context_.get());
      g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });
  }

  // Main thread, as the copy begins to exit: the name goes first, so that a start from now on
  // becomes the next copy, and every launch not yet carried out is refused.
  void begin_exit() {
    if (exiting_) return;
    exiting_ = true;
    (void)call_bus_daemon(connection_.get(), "ReleaseName",
                          g_variant_new("(s)", names_.bus_name.c_str()));
    launches_.close();  // the kept ones' callers get their error replies here
  }

  // Relay thread. The callback hands the launch's work to the main loop; the answer follows
  // that work there, and is a return only if the loop was not on its way out by then.
  void carry_out(Launch launch) {
    try {
      if (callback_) {
        callback_(handle_, std::move(launch.args), std::move(launch.cwd), std::move(launch.ids));
      }
    } catch (...) {
      return;  // not carried out: refused
    }
    (void)handle_.main_thread().post([this, answer = std::move(launch.answer)] {
      if (!exiting_) answer->acknowledge();
    });
  }

  // Relay thread. The bus library has checked the member and the body's signature against the
  // interface.
  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    Launch launch{{}, {}, std::make_shared<Answer>(invocation), self->take_platform_data(sender)};
    GVariantIter* iter = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &cwd);
    const gchar* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) launch.args.emplace_back(arg);
    g_variant_iter_free(iter);
    launch.cwd = cwd ? cwd : "";
    // Kept until the copy is up; refused (answered by its destructor) once it is closing.
    if (self->launches_.arrive(std::move(launch)) == LaunchQueue<Launch>::Verdict::CarryOut) {
      self->carry_out(std::move(launch));
    }
  }

  // Relay thread: a caller's platform data, kept for its next "ExecuteCallback". The bus
  // delivers one connection's calls in order, so it is that of the launch the caller sends next.
  static void on_platform_data(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    auto platform_data = platform::GRef<GVariant>::adopt(g_variant_get_child_value(parameters, 0));
    StartupIds ids = startup_ids_from_platform_data(platform_data.get());
    std::string from = sender ? sender : "";
    std::erase_if(self->pending_, [&](const auto& entry) { return entry.first == from; });
    if (self->pending_.size() == kPendingPlatformData) self->pending_.erase(self->pending_.begin());
    self->pending_.emplace_back(std::move(from), std::move(ids));
    // Also when no reply is expected: the invocation is released with it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Relay thread: the platform data `sender` gave for this launch, if any.
  StartupIds take_platform_data(const gchar* sender) {
    std::string from = sender ? sender : "";
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->first != from) continue;
      StartupIds ids = std::move(it->second);
      pending_.erase(it);
      return ids;
    }
    return {};
  }

  RelayCallback callback_;
  StartupIds own_ids_;
  shell::ShellHandle handle_;
  RelayNames names_;
  platform::GRef<GDBusConnection> connection_;
  platform::GRef<GMainContext> context_;
  platform::GRef<GMainLoop> loop_;
  guint registration_ = 0;
  guint activation_registration_ = 0;
  std::vector<std::pair<std::string, StartupIds>> pending_;  // relay thread
  std::thread thread_;
  LaunchQueue<Launch> launches_;
  bool exiting_ = false;  // main thread
};

}  // namespace

std::unique_ptr<shell::Service> single_instance_service(RelayCallback callback,
                                                        StartupIds own_ids) {
  return std::make_unique<SingleInstance>(std::move(callback), std::move(own_ids));
}

}  // namespace quizora::integration
