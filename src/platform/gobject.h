#pragma once

// Owning holders for what GLib hands out: references to GObjects, GVariants and other
// reference-counted types (`GRef`), memory and records freed by one function (`GUnique`, and
// `out` for the `GError**` and `char**` out-parameters that fill them), and signal connections
// that end with their holder (`SignalConnection`).
//
// `GRef<T>::adopt(p)` takes the reference a constructor or a `_new`/transfer-full call returned
// (sinking a floating one); `GRef<T>::retain(p)` adds one. Each call site shows which it is.
// Widgets owned by a container are not held; top-level windows are destroyed, not unref'd.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace quizora::platform {

// How a reference-counted type is referenced and released; GObjects by default.
template <class T>
struct GRefTraits {
  static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
  static void unref(T* p) { g_object_unref(p); }
  static T* sink(T* p) {
    if (g_object_is_floating(p)) g_object_ref_sink(p);
    return p;
  }
};
template <>
struct GRefTraits<GVariant> {
  static GVariant* ref(GVariant* p) { return g_variant_ref(p); }
  static void unref(GVariant* p) { g_variant_unref(p); }
  static GVariant* sink(GVariant* p) { return g_variant_take_ref(p); }
};
template <>
struct GRefTraits<GBytes> {
  static GBytes* ref(GBytes* p) { return g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
  static GBytes* sink(GBytes* p) { return p; }
};
template <>
struct GRefTraits<GMainContext> {
  static GMainContext* ref(GMainContext* p) { return g_main_context_ref(p); }
  static void unref(GMainContext* p) { g_main_context_unref(p); }
  static GMainContext* sink(GMainContext* p) { return p; }
};
template <>
struct GRefTraits<GMainLoop> {
  static GMainLoop* ref(GMainLoop* p) { return g_main_loop_ref(p); }
  static void unref(GMainLoop* p) { g_main_loop_unref(p); }
  static GMainLoop* sink(GMainLoop* p) { return p; }
};
template <>
struct GRefTraits<GSource> {
  static GSource* ref(GSource* p) { return g_source_ref(p); }
  static void unref(GSource* p) { g_source_unref(p); }
  static GSource* sink(GSource* p) { return p; }
};

// One reference to a `T`; move-only (`copy` takes another reference).
template <class T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}
  static GRef adopt(T* p) { return GRef(p ? GRefTraits<T>::sink(p) : nullptr); }
  static GRef retain(T* p) { return GRef(p ? GRefTraits<T>::ref(p) : nullptr); }

  GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  GRef copy() const { return retain(p_); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives the reference up to the caller.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  void reset(T* adopted = nullptr) {
    if (T* old = std::exchange(p_, adopted)) GRefTraits<T>::unref(old);
  }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// What frees a `T` that one function frees.
template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
template <>
struct GFree<GError> {
  void operator()(GError* p) const { g_error_free(p); }
};
template <>
struct GFree<char*> {  // a NULL-terminated array of strings
  void operator()(char** p) const { g_strfreev(p); }
};

template <class T>
using GUnique = std::unique_ptr<T, GFree<T>>;

// Adopts memory allocated with g_malloc (a `gchar*` a call returned, say).
template <class T>
GUnique<T> adopt_g(T* p) {
  return GUnique<T>(p);
}

// Fills a holder through an out-parameter: `call(..., out(error))`. The holder takes what the
// call stored once the full expression ends; what it held before is freed first.
template <class T>
class OutParam {
 public:
  explicit OutParam(GUnique<T>& holder) : holder_(holder) { holder_.reset(); }
  OutParam(const OutParam&) = delete;
  ~OutParam() { holder_.reset(p_); }
  operator T**() { return &p_; }

 private:
  GUnique<T>& holder_;
  T* p_ = nullptr;
};
template <class T>
OutParam<T> out(GUnique<T>& holder) {
  return OutParam<T>(holder);
}

// A GError's message, or `fallback` when there is none.
inline const char* message_of(const GUnique<GError>& error, const char* fallback = "") {
  return error && error->message ? error->message : fallback;
}

// A signal handler owned by its holder: the handler (any callable taking the signal's arguments,
// the instance first, and no user data) lives in the connection, and is disconnected and freed
// when the holder goes, or freed when the instance does. Main thread only, like the signals.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(SignalConnection&& other) noexcept { take(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      take(other);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  bool connected() const { return id_ != 0; }
  // Leaves the handler connected for the rest of the instance's life.
  void detach() {
    if (state_) state_->owner = nullptr;
    instance_ = nullptr;
    id_ = 0;
    state_ = nullptr;
  }
  void disconnect() {
    if (!id_) return;
    gpointer instance = std::exchange(instance_, nullptr);
    gulong id = std::exchange(id_, 0);
    state_->owner = nullptr;
    state_ = nullptr;
    g_signal_handler_disconnect(instance, id);  // frees the state
  }

  // `Signature` is the handler's type as GLib calls it, less the user data:
  // connect<gboolean(GtkWidget*, GdkEvent*)>(widget, "delete-event", [](GtkWidget*, GdkEvent*) {…})
  template <class Signature, class F>
  static SignalConnection connect(gpointer instance, const char* signal, F fn,
                                  GConnectFlags flags = GConnectFlags(0)) {
    return connect_as(static_cast<Signature*>(nullptr), instance, signal, std::move(fn), flags);
  }

 private:
  struct State {
    virtual ~State() = default;
    SignalConnection* owner = nullptr;
  };
  template <class F>
  struct Holding : State {
    explicit Holding(F f) : fn(std::move(f)) {}
    F fn;
  };

  template <class R, class... Args, class F>
  static SignalConnection connect_as(R (*)(Args...), gpointer instance, const char* signal, F fn,
                                     GConnectFlags flags) {
    auto* state = new Holding<F>(std::move(fn));
    // GLib passes the user data last.
    auto thunk = +[](Args... args, gpointer data) -> R {
      return static_cast<Holding<F>*>(data)->fn(args...);
    };
    SignalConnection connection;
    connection.id_ = g_signal_connect_data(instance, signal, G_CALLBACK(thunk), state,
                                           &SignalConnection::release_state, flags);
    if (!connection.id_) {
      delete state;  // an unknown signal: GLib has warned
      return connection;
    }
    connection.instance_ = instance;
    connection.state_ = state;
    state->owner = &connection;
    return connection;
  }

  // Runs when the handler is disconnected or its instance finalised.
  static void release_state(gpointer data, GClosure*) {
    auto* state = static_cast<State*>(data);
    if (SignalConnection* owner = state->owner) {
      owner->id_ = 0;
      owner->instance_ = nullptr;
      owner->state_ = nullptr;
    }
    delete state;
  }

  void take(SignalConnection& other) {
    instance_ = std::exchange(other.instance_, nullptr);
    id_ = std::exchange(other.id_, 0);
    state_ = std::exchange(other.state_, nullptr);
    if (state_) state_->owner = this;
  }

  gpointer instance_ = nullptr;
  gulong id_ = 0;
  State* state_ = nullptr;
};

template <class Signature, class F>
SignalConnection connect(gpointer instance, const char* signal, F fn,
                         GConnectFlags flags = GConnectFlags(0)) {
  return SignalConnection::connect<Signature>(instance, signal, std::move(fn), flags);
}

}  // namespace quizora::platform
