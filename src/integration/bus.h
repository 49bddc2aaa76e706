#pragma once

// Naming and addressing rules of the single-instance relay, kept free of any bus library so
// that they are tested on their own.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quizora::integration {

inline constexpr std::string_view kRelayInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kRelayMethod = "ExecuteCallback";
// A second interface on the relay's object, which peers that know only "ExecuteCallback" never
// call: "SetPlatformData" (a{sv}) gives the platform data of the caller's next "ExecuteCallback"
// on the same connection, the bus keeping the two calls in the order they were sent.
inline constexpr std::string_view kActivationInterface = "com.quizora.SingleInstance.Activation";
inline constexpr std::string_view kActivationMethod = "SetPlatformData";
// The keys of the platform data (both strings), as desktop applications name them.
inline constexpr std::string_view kActivationTokenKey = "activation-token";
inline constexpr std::string_view kDesktopStartupIdKey = "desktop-startup-id";

struct RelayNames {
  std::string bus_name;     // "{identifier}.SingleInstance"
  std::string object_path;  // the bus name with "." -> "/" and "-" -> "_", rooted at "/"
};

RelayNames relay_names(std::string_view identifier);

// Escapes a value for a D-Bus address: bytes outside [-0-9A-Za-z_/.\*] become "%XX".
std::string escape_address_value(std::string_view value);

// The session bus address: `env_address` when set (even when empty, which is then no usable
// address); else "unix:path={runtime dir}/bus", the runtime directory being `runtime_dir` when
// set, else "/run/user/{uid}".
std::string session_bus_address(const char* env_address, const char* runtime_dir, uid_t uid);
// The same, read from this process's environment.
std::string session_bus_address();

// How long a bus call of the relay waits for its answer. Also the longest a later start waits for
// the running copy to take its launch before it starts as a copy of its own.
inline constexpr int kRelayCallTimeoutMs = 8000;

// The launches later starts hand to the running copy, and what becomes of each: while the copy
// starts they are kept in arrival order, while it serves they are carried out as they come, and
// once it is on its way out they are refused. Any thread may close it; launches keep their order
// when `arrive` and `open` are called on one thread and each is carried out there.
template <class Launch>
class LaunchQueue {
 public:
  enum class Verdict { Kept, CarryOut, Refuse };

  // A launch that has come. It is moved into the queue only when kept; otherwise the caller still
  // holds it, to carry out or refuse.
  Verdict arrive(Launch&& launch) {
    std::lock_guard guard(lock_);
    if (state_ == State::Serving) return Verdict::CarryOut;
    if (state_ == State::Closed) return Verdict::Refuse;
    kept_.push_back(std::move(launch));
    return Verdict::Kept;
  }
  // The copy is up: the launches kept so far, in arrival order, to carry out before any later one.
  // Nothing once closed.
  std::vector<Launch> open() {
    std::lock_guard guard(lock_);
    if (state_ == State::Closed) return {};
    state_ = State::Serving;
    return std::exchange(kept_, {});
  }
  // The copy is on its way out: the launches still kept, to refuse, as every later one is.
  std::vector<Launch> close() {
    std::lock_guard guard(lock_);
    state_ = State::Closed;
    return std::exchange(kept_, {});
  }

 private:
  enum class State { Starting, Serving, Closed };
  std::mutex lock_;  // guards state_ and kept_
  State state_ = State::Starting;
  std::vector<Launch> kept_;
};

// What a launch carries to let its window come forward where the desktop prevents focus
// stealing: the Wayland activation token (XDG_ACTIVATION_TOKEN) and the X11 startup
// notification id (DESKTOP_STARTUP_ID, which may end in "_TIME{server time}"). Empty when unset.
struct StartupIds {
  std::string activation_token;
  std::string desktop_startup_id;
  bool empty() const { return activation_token.empty() && desktop_startup_id.empty(); }
  bool operator==(const StartupIds&) const = default;
};

// The ids from the two variables' values (null when unset); a value that is empty or not UTF-8
// is none.
StartupIds startup_ids(const char* activation_token, const char* desktop_startup_id);
// The same, read from this process's environment (which it leaves as it is).
StartupIds startup_ids_from_environment();

enum class WindowSystem { X11, Wayland, Other };
// The id the window step hands the window system: on X11 the startup id; on Wayland the
// activation token, else the startup id (which a Wayland launcher may pass instead); none
// elsewhere.
std::string_view startup_id_for(WindowSystem system, const StartupIds& ids);
// The X server time a startup id gives after its last "_TIME" (decimal, 32 bits); 0 (the
// current time) when it gives none.
std::uint32_t startup_id_timestamp(std::string_view id);

// The working directory a messenger forwards: "" when it cannot be read or is not UTF-8.
std::string forwarded_cwd(const std::optional<std::string>& cwd);

}  // namespace quizora::integration
