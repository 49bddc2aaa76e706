#pragma once

// Naming and addressing rules of the single-instance relay, kept free of any bus library so
// that they are tested on their own.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace quizora::integration {

inline constexpr std::string_view kRelayInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kRelayMethod = "ExecuteCallback";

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

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
// The working directory a messenger forwards: "" when it cannot be read or is not UTF-8.
std::string forwarded_cwd(const std::optional<std::string>& cwd);

}  // namespace quizora::integration
